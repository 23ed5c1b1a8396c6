#include "qsort/sort_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include "qsort/file_attributes.h"
#include "qsort/file_calls.h"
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
bool mapAll(FileCalls& calls, int descriptor, std::size_t size, FileText& text) {
  if (size == 0) return false;
  void* const mapped = calls.mapForReading(descriptor, size);
  if (mapped == MAP_FAILED) return false;
  text.mapped = mapped;
  text.size = size;
  return true;
}

bool readAll(FileCalls& calls, int descriptor, std::size_t expectedSize, FileText& text) {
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
    const long got = calls.read(descriptor, text.bytes.get() + text.size,
                                std::min(capacity - text.size, largestRead));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text.size += static_cast<std::size_t>(got);
  }
}

// Writes the slices one after the other, in as few gathered writes as the system takes them.
bool writeAll(FileCalls& calls, int descriptor, std::span<const std::string_view> slices) {
  assert(slices.size() <= sortOutputSlices);  // a piece is one gathered write at most
  std::array<iovec, sortOutputSlices> pending;
  std::size_t count = 0;
  for (const std::string_view slice : slices) {
    if (slice.empty()) continue;
    pending[count++] = {const_cast<char*>(slice.data()), slice.size()};
  }
  iovec* next = pending.data();
  while (count > 0) {
    const long put = calls.writeGathered(descriptor, next, static_cast<int>(count));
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

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the content is as it was: its size and the time it was last written.
bool sameContent(const struct stat& now, const struct stat& before) {
  return now.st_size == before.st_size && sameTime(now.st_mtim, before.st_mtim);
}

// Whether the file is still as it was when it was opened: a file written or cut by another
// program while it is read would leave a sorted copy of neither its old nor its new content.
bool unchangedSince(FileCalls& calls, int file, const struct stat& before) {
  struct stat now {};
  if (calls.status(file, now) != 0) return false;
  return sameContent(now, before) && sameTime(now.st_ctim, before.st_ctim);
}

// The same, looked at once the file has given up its name: the exchange of names itself marks
// the change time of both files, so a change shows in the content's size and time, the bits and
// the owner.
bool unchangedUpToExchange(FileCalls& calls, int file, const struct stat& before) {
  struct stat now {};
  if (calls.status(file, now) != 0) return false;
  return sameContent(now, before) && now.st_mode == before.st_mode && now.st_uid == before.st_uid &&
         now.st_gid == before.st_gid;
}

// Takes the sort's lock on the file; a file system that keeps no locks holds none (true).
bool lockedOrNoLocks(FileCalls& calls, int file) {
  if (calls.lockWithoutWaiting(file) == 0) return true;
  return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

int sortOpenFile(const std::string& name, unsigned threads, FileCalls& calls) {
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
  if (calls.mayWrite(target.file()) != 0) return failWithErrno("cannot sort", name);
  if (!mayBeReplaced(calls, target.file())) return failWithErrno("cannot sort", name);
  // Two sorts of one file would each replace it with a sorted copy of what it held before the
  // other's: the second is refused while the first holds its lock.
  if (!lockedOrNoLocks(calls, target.file())) {
    if (errno == EWOULDBLOCK) return fail("cannot sort", name, "Another QSORT is sorting it");
    return failWithErrno("cannot lock", name);
  }
  const struct stat& status = target.status();

  PendingFile sorted(calls);
  if (!sorted.create(target.folder(), target.name())) {
    return failWithErrno("cannot create the sorted copy of", name);
  }
  // The new file is locked too before it takes the name, so that the lock holds throughout.
  if (!lockedOrNoLocks(calls, sorted.descriptor())) {
    return failWithErrno("cannot lock the sorted copy of", name);
  }

  const std::string changed = "QSORT: " + name + " changed while it was sorted\n";
  setChangedMessage(changed);
  FileText text;
  if (!mapAll(calls, target.file(), static_cast<std::size_t>(status.st_size), text) &&
      !readAll(calls, target.file(), static_cast<std::size_t>(status.st_size), text)) {
    return failWithErrno("cannot read", name);
  }
  if (text.size == 0) return sortDone;  // an empty file stays as it is
  if (text.size >= largestSortableText) return fail("cannot sort", name, "File too large");

  const int output = sorted.descriptor();
  // Each piece's write-back is started as soon as it is written, so that the write-back before
  // the replacement finds little left to wait for.
  off_t writtenBytes = 0;
  const bool written = writeSortedLines(
      std::string_view(text.data(), text.size),
      [&calls, output, &writtenBytes](std::span<const std::string_view> piece) {
        if (!writeAll(calls, output, piece)) return false;
        off_t bytes = 0;
        for (const std::string_view slice : piece) bytes += static_cast<off_t>(slice.size());
        calls.startWriteBack(output, writtenBytes, bytes);
        writtenBytes += bytes;
        return true;
      },
      threads);
  if (!written) return failWithErrno("cannot write", name);
  text.release();

  // The rights come after the last byte: a write takes set-ID bits and file capabilities away.
  std::string failure;
  if (!takeAttributes(calls, target.file(), status, output, failure)) {
    const std::string what = "cannot keep " + failure + " of";
    return failWithErrno(what.c_str(), name);
  }
  // Written back before the exchange, which is then at once: the system would otherwise write
  // the new file's data back at the rename itself, and a change made then would be lost.
  if (calls.writeBack(output) != 0) return failWithErrno("cannot write", name);
  if (!unchangedSince(calls, target.file(), status)) {
    std::fputs(changed.c_str(), stderr);
    return sortFailed;
  }
  const int original = target.file();
  switch (sorted.replace(target.name(), [&calls, original, &status] {
    return unchangedUpToExchange(calls, original, status);
  })) {
    case PendingFile::Replaced::replaced:
      return sortDone;
    case PendingFile::Replaced::changed:
      std::fputs(changed.c_str(), stderr);
      return sortFailed;
    case PendingFile::Replaced::failed:
      break;
  }
  return failWithErrno("cannot replace", name);
}

}  // namespace

int sortFile(const std::string& name, unsigned threads, FileCalls& calls) {
  try {
    return sortOpenFile(name, threads, calls);
  } catch (const std::bad_alloc&) {
    return fail("cannot sort", name, "Not enough memory");
  } catch (const std::system_error& error) {
    return fail("cannot sort", name, error.what());
  }
}

}  // namespace kb
