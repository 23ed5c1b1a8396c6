// A board folder of an exact path length, for the tests that set the text store's margin
// through the length of the current folder's path, which the run-time base keeps in the store.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testing/temp_folder.h"

namespace kb {

// Folders one in the other inside `top` whose deepest has an absolute path of exactly `length`
// bytes, held open, as the system takes no such path whole.
class FolderOfLength {
 public:
  FolderOfLength(const TempFolder& top, std::size_t length) {
    char* const real = realpath(top.path().c_str(), nullptr);
    std::string path = real != nullptr ? real : "";
    free(real);
    descriptor_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (descriptor_ >= 0 && path.size() < length) {
      // Each part is at most 200 bytes and leaves room for at least one more of two bytes.
      std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
      if (length - path.size() - 1 - part == 1) part -= 2;
      const std::string name(part, 'd');
      const int next = mkdirat(descriptor_, name.c_str(), 0755) == 0
                           ? openat(descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                           : -1;
      close(descriptor_);
      descriptor_ = next;
      path += "/" + name;
    }
    if (descriptor_ < 0 || path.size() != length) ADD_FAILURE() << "no folder of " << length;
  }
  ~FolderOfLength() { close(descriptor_); }
  FolderOfLength(const FolderOfLength&) = delete;
  FolderOfLength& operator=(const FolderOfLength&) = delete;

  int descriptor() const { return descriptor_; }
  void write(const std::string& name, const std::string& bytes) const {
    const int file = openat(descriptor_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(file);
  }

 private:
  int descriptor_ = -1;
};

}  // namespace kb
