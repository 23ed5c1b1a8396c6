// Which file an open or named file is, whatever name it is reached by: its device and inode.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace kb {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace kb
