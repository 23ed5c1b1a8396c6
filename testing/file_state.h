// What a name in a board's folder is after a run, for tests that compare the files a run leaves
// byte for byte: absent, a file and its bytes, a folder, or a link and its target (a link is
// never read through, so a link to a device is not read).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace kb {

struct FileState {
  enum Kind { absent, file, directory, link } kind = absent;
  std::string content;  // the bytes of a file, the target of a link
  bool operator==(const FileState&) const = default;
};

inline FileState absentFile() {
  return {};
}
inline FileState fileHolding(const std::string& bytes) {
  return {FileState::file, bytes};
}
inline FileState directoryHere() {
  return {FileState::directory, ""};
}
inline FileState linkTo(const std::string& target) {
  return {FileState::link, target};
}

inline void PrintTo(const FileState& state, std::ostream* out) {
  static const char* const kinds[] = {"absent", "file", "directory", "link"};
  *out << kinds[state.kind] << " " << testing::PrintToString(state.content);
}

// The state of `name` in the open folder `folder`. A file this user may not read (an unreadable
// log) is given its owner's read permission to be compared.
inline FileState fileStateAt(int folder, const std::string& name) {
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return absentFile();
  if (S_ISDIR(status.st_mode)) return directoryHere();
  if (S_ISLNK(status.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
    target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return linkTo(target);
  }
  fchmodat(folder, name.c_str(), status.st_mode | S_IRUSR, 0);
  const int file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got = 0; file >= 0 && (got = read(file, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  if (file >= 0) close(file);
  return fileHolding(bytes);
}

}  // namespace kb
