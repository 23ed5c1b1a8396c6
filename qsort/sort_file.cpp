#include "qsort/sort_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include "qsort/file_attributes.h"
#include "qsort/line_sort.h"
#include "qsort/pending_file.h"
#include "qsort/sort_target.h"

namespace kb {
namespace {

int fail(const char* what, const std::string& name, const char* reason) {
  std::fprintf(stderr, "QSORT: %s %s: %s\n", what, name.c_str(), reason);
  return sortFailed;
}

int failWithErrno(const char* what, const std::string& name) {
  return fail(what, name, std::strerror(errno));
}

struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};

// The whole content of an open file, read in large pieces into one block, or mapped.
struct FileText {
  std::unique_ptr<char, FreeMemory> bytes;
  std::size_t size = 0;
  void* mapped = MAP_FAILED;

  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() { release(); }

  const char* data() const {
    return mapped != MAP_FAILED ? static_cast<const char*>(mapped) : bytes.get();
  }
  void release() {
    if (mapped != MAP_FAILED) munmap(mapped, size);
    mapped = MAP_FAILED;
    bytes.reset();
  }
};

// Maps the file's pages, already read in by the system, instead of copying them: no copy and
// no fresh pages to clear. False when the file cannot be mapped; it is then read.
bool mapAll(int descriptor, std::size_t size, FileText& text) {
  if (size == 0) return false;
  void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  if (mapped == MAP_FAILED) return false;
  text.mapped = mapped;
  text.size = size;
  return true;
}

bool readAll(int descriptor, std::size_t expectedSize, FileText& text) {
  std::size_t capacity = expectedSize + 1;  // one spare byte shows that the end was reached
  text.bytes.reset(static_cast<char*>(std::malloc(capacity)));
  if (!text.bytes) throw std::bad_alloc();
  constexpr std::size_t largestRead = std::size_t{1} << 30;
  for (;;) {
    if (text.size == capacity) {
      capacity *= 2;
      char* larger = static_cast<char*>(std::realloc(text.bytes.get(), capacity));
      if (!larger) throw std::bad_alloc();
      text.bytes.release();
      text.bytes.reset(larger);
    }
    const ssize_t got =
        read(descriptor, text.bytes.get() + text.size, std::min(capacity - text.size, largestRead));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.size += static_cast<std::size_t>(got);
  }
}

// Writes the slices one after the other, in as few gathered writes as the system takes them.
bool writeAll(int descriptor, std::span<const std::string_view> slices) {
  std::array<iovec, sortOutputSlices> pending;
  std::size_t count = 0;
  for (const std::string_view slice : slices) {
    if (slice.empty()) continue;
    pending[count++] = {const_cast<char*>(slice.data()), slice.size()};
  }
  iovec* next = pending.data();
  while (count > 0) {
    const ssize_t put = writev(descriptor, next, static_cast<int>(count));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // Steps past what was written: whole slices, then into the first one left.
    auto written = static_cast<std::size_t>(put);
    while (count > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
  return true;
}

// Whether the file is still as it was when it was opened: a file written or cut by another
// program while it is read would leave a sorted copy of neither its old nor its new content.
bool unchangedSince(int file, const struct stat& before) {
  struct stat now {};
  if (fstat(file, &now) != 0) return false;
  return now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

int sortOpenFile(const std::string& name, unsigned threads) {
  // A symbolic link stays a link: the new file goes beside the file it leads to.
  SortTarget target;
  switch (target.open(name)) {
    case SortTarget::Opened::file:
      break;
    case SortTarget::Opened::notRegular:
      return fail("cannot sort", name, "Not a regular file");
    case SortTarget::Opened::untrustedLink:
      return fail("cannot sort", name,
                  "A symbolic link of another user leads to a file not theirs");
    case SortTarget::Opened::failed:
      return failWithErrno("cannot open", name);
  }
  // Renaming over a file needs no right to write it; a file its user may not write is kept.
  if (!target.mayWrite()) return failWithErrno("cannot sort", name);
  const struct stat& status = target.status();

  PendingFile sorted;
  if (!sorted.create(target.folder(), target.name())) {
    return failWithErrno("cannot create the sorted copy of", name);
  }
  std::string failure;
  if (!takeAttributes(target.file(), status, sorted.descriptor(), failure)) {
    const std::string what = "cannot keep " + failure + " of";
    return failWithErrno(what.c_str(), name);
  }

  const std::string changed = "QSORT: " + name + " changed while it was sorted\n";
  setChangedMessage(changed);
  FileText text;
  if (!mapAll(target.file(), static_cast<std::size_t>(status.st_size), text) &&
      !readAll(target.file(), static_cast<std::size_t>(status.st_size), text)) {
    return failWithErrno("cannot read", name);
  }
  if (text.size == 0) return sortDone;  // an empty file stays as it is
  if (text.size >= largestSortableText) return fail("cannot sort", name, "File too large");

  const int output = sorted.descriptor();
  const bool written = writeSortedLines(
      std::string_view(text.data(), text.size),
      [output](std::span<const std::string_view> piece) { return writeAll(output, piece); },
      threads);
  if (!written) return failWithErrno("cannot write", name);
  text.release();
  if (!unchangedSince(target.file(), status)) {
    std::fputs(changed.c_str(), stderr);
    return sortFailed;
  }
  if (!sorted.replace(target.name())) return failWithErrno("cannot replace", name);
  return sortDone;
}

}  // namespace

int sortFile(const std::string& name, unsigned threads) {
  try {
    return sortOpenFile(name, threads);
  } catch (const std::bad_alloc&) {
    return fail("cannot sort", name, "Not enough memory");
  } catch (const std::system_error& error) {
    return fail("cannot sort", name, error.what());
  }
}

}  // namespace kb
