// Names walked one part at a time through open folders on the real system: absolute paths of
// any length (the system's own calls take a whole path of at most PATH_MAX bytes, and a folder
// can lie deeper than that), and the open of a file that looks at every symbolic link on the way
// before it follows it: an output of the lister's, and the file the sort companion replaces.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "runtime/system/system.h"

namespace kb {

// The absolute path of the current folder, however long; nothing when it cannot be told (the
// folder has been removed, or one above it cannot be read).
std::optional<std::string> currentFolderPath();

// The absolute path of `name` (relative to the current folder unless it begins with a slash)
// with every symbolic link and every . and .. part resolved; nothing when a part of it does not
// exist or cannot be searched, or when its links loop.
std::optional<std::string> resolvedPath(const std::string& name);

// An open descriptor, closed when it goes out of scope unless it is handed on.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  // The descriptor, which this one then no longer owns.
  int release() { return std::exchange(descriptor_, -1); }
  // Closes the descriptor held and holds `descriptor` in its place.
  void reset(int descriptor) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  int descriptor_ = -1;
};

// How the file at the end of a walked name is opened: always without waiting and closed on
// exec.
struct FileOpening {
  int access = O_RDONLY;  // O_RDONLY, O_WRONLY or O_RDWR
  // Made with `mode` (less the umask) when missing, unless another user's link leads to it.
  bool create = false;
  mode_t mode = 0;
  // Anything but a regular file is left unopened (opening a device can act on it).
  bool regularOnly = false;
};

// The file at the end of a walked name, opened, with the folder that holds it and its name
// there: a file made in that folder can take its place by a rename in the very same folder,
// whatever happens to the names on the way meanwhile.
struct WalkedFile {
  enum class End {
    opened,
    failed,       // `error` says why
    notRegular,   // a regular file only was asked for
    refusedLink,  // another user's link leads to what is not theirs, or to no file yet
  };
  End end = End::failed;
  int error = 0;
  Descriptor file;
  Descriptor folder;  // open only to be looked up in (O_PATH)
  std::string name;
  struct stat status {};  // the file's as it was opened; left empty for a file the walk made
  bool created = false;
};

// Opens the file `name` (relative to the current folder unless it begins with a slash) as
// `how` asks. Every symbolic link on the way is read and followed here, not by the system, up
// to 40 in one name as the system allows. One owned by another user than the effective one is
// followed only when that user also owns what the link leads to (a link of the superuser's
// always), and, in a sticky folder that everyone may write, only when that user owns the folder
// too (as the system itself asks there, failing with EACCES). The file opened is the one that
// was looked at: when a part is replaced between the look and the open, the walk is made again
// (EBUSY when parts keep being replaced).
WalkedFile openWalking(const std::string& name, const FileOpening& how);

// Opens `name` for writing (write only, without waiting, closed on exec; created with `mode`
// when missing, unless another user's link leads to it), by the walk above; every refusal of a
// link is -EACCES.
OpenedOutput openCheckingLinks(const std::string& name, mode_t mode);

}  // namespace kb
