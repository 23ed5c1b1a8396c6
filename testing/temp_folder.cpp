/*
 * Makes scratch folders, reads and writes files in them, and removes the whole tree at the end.
 * Removal is a recursion between two helpers that name each entry relative to its open parent. The
 * deep chain is built the same way, by one loop that both constructors share and that differs only
 * in how long each part is. The chain deletes nothing itself; its folders go with the temporary
 * folder that holds them.
 */
#include "testing/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kb {
namespace {

void removeEntry(int parent, const char* name);

// Removes all that the open folder holds, and closes it.
void removeContents(int folder) {
  // On success the stream owns the descriptor and closedir closes it; only the failure path has to
  // close it here.
  DIR* entries = fdopendir(folder);
  if (entries == nullptr) {
    close(folder);
    return;
  }
  // The names are gathered before anything is removed, as deleting entries during a readdir scan
  // may change what it returns.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) removeEntry(dirfd(entries), name.c_str());
  closedir(entries);
}

// Removes the entry `name` of the open folder `parent` with all it holds, one folder at a time,
// so that a tree deeper than a whole path may be long goes too. Folders made unreadable by a
// test are opened up first.
void removeEntry(int parent, const char* name) {
  struct stat status {};
  // Links are not followed, so a link to a folder is unlinked itself and its target is left alone.
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    unlinkat(parent, name, 0);
    return;
  }
  fchmodat(parent, name, 0700, 0);
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) removeContents(folder);
  unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp");
  pattern += "/kbud-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(name.data()).string();
}

TempFolder::~TempFolder() {
  removeEntry(AT_FDCWD, path_.c_str());
}

std::string TempFolder::pathOf(const std::string& name) const {
  return path_ + "/" + name;
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(pathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder::read(const std::string& name) const {
  std::ifstream in(pathOf(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempFolder::exists(const std::string& name) const {
  std::error_code ignored;
  // The link itself is looked at, so a link whose target is missing still exists.
  return std::filesystem::exists(std::filesystem::symlink_status(pathOf(name), ignored));
}

template <typename PartLength>
void DeepFolder::descend(std::size_t target, PartLength part) {
  descriptor_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (descriptor_ >= 0 && path_.size() < target) {
    const std::string name(part(target - path_.size()), 'd');
    const int next = mkdirat(descriptor_, name.c_str(), 0755) == 0
                         ? openat(descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    // The parent is closed on failure too; next is then -1, which ends the loop and leads to the
    // throw.
    close(descriptor_);
    descriptor_ = next;
    path_ += "/" + name;
  }
  if (descriptor_ < 0) throw std::runtime_error("the deep folder could not be made");
}

DeepFolder::DeepFolder(const TempFolder& inside, std::size_t length) : path_(inside.path()) {
  // Each pass adds 201 bytes with its slash, so the path may overshoot: from 30 bytes with a
  // length of 4096, 21 parts give 4251.
  descend(length + 1, [](std::size_t) { return std::size_t{200}; });
}

DeepFolder::DeepFolder(const TempFolder& inside, ExactLength exact) : path_(inside.path()) {
  // Each part is at most 200 bytes and leaves room for at least one more of two bytes.
  descend(exact.length, [](std::size_t room) {
    // One byte of the room goes to the slash. With 202 left, a part of 200 would leave 1 byte,
    // enough for a slash but no name; 198 leaves 3, which the next pass fills with a slash and 2
    // bytes.
    std::size_t part = std::min<std::size_t>(200, room - 1);
    if (room - 1 - part == 1) part -= 2;
    return part;
  });
  // Reached with a mismatch when the starting path is already longer than asked, since the loop
  // then adds nothing.
  if (path_.size() != exact.length) throw std::runtime_error("no folder of that length");
}

DeepFolder::~DeepFolder() {
  close(descriptor_);
}

void DeepFolder::write(const std::string& name, const std::string& bytes) const {
  const int file =
      openat(descriptor_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) throw std::runtime_error("cannot write " + name);
  // A short write counts as a failure.
  const bool written =
      ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(file);
  if (!written) throw std::runtime_error("cannot write " + name);
}

std::string DeepFolder::read(const std::string& name) const {
  const int file = openat(descriptor_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return {};
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(file, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(got));
  close(file);
  return bytes;
}

}  // namespace kb
