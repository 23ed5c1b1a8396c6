// Names walked one part at a time through open folders, by the seam's calls on folders: absolute
// paths of any length (the system's own calls take a whole path of at most PATH_MAX bytes, and a
// folder can lie deeper than that), and the open of a file that looks at every symbolic link on
// the way before it follows it: the lister's inputs and outputs, and the file the sort companion
// replaces. The rules of the walk are written here once; the in-memory system answers only the
// calls on single parts, so its names follow the same rules.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "runtime/system/system.h"

namespace kb {

// Symbolic links followed in one name before it is taken for a loop, as the system does.
inline constexpr int linkLimit = 40;

// The absolute path of the current folder, however long; nothing when it cannot be told (the
// folder has been removed, or one above it cannot be read).
std::optional<std::string> currentFolderPath();

// The absolute path of `name` (relative to the current folder unless it begins with a slash)
// with every symbolic link and every . and .. part resolved, walked through `system`; nothing
// when a part of it does not exist or cannot be searched, or when its links loop.
std::optional<std::string> resolvedPath(System& system, const std::string& name);

// An open descriptor of `system`'s, closed through it when it goes out of scope unless it is
// handed on.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(System& system, int descriptor) : system_(&system), descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : system_(other.system_), descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset(-1);
      system_ = other.system_;
      descriptor_ = other.release();
    }
    return *this;
  }
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  // The descriptor, which this one then no longer owns.
  int release() { return std::exchange(descriptor_, -1); }
  // Closes the descriptor held and holds `descriptor` (of the same system) in its place.
  void reset(int descriptor) {
    if (descriptor_ >= 0) system_->close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  System* system_ = nullptr;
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
  // A character or block device is left unopened (an endless one would be read for ever).
  bool devicesRefused = false;
};

// The file at the end of a walked name, opened, with the folder that holds it and its name
// there: a file made in that folder can take its place by a rename in the very same folder,
// whatever happens to the names on the way meanwhile.
struct WalkedFile {
  enum class End {
    opened,
    failed,       // `error` says why
    notRegular,   // a regular file only was asked for, or devices are refused and it is one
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
// `how` asks, through `system`. Every symbolic link on the way is read and followed here, not by
// the system, up to 40 in one name as the system allows. One owned by another user than the
// effective one is followed only when that user also owns what the link leads to (a link of the
// superuser's always), and, in a sticky folder that everyone may write, only when that user owns
// the folder too (as the system itself asks there, failing with EACCES). The file opened is the
// one that was looked at: when a part is replaced between the look and the open, the walk is
// made again (EBUSY when parts keep being replaced).
// `beforeOpening`, when given, is called with the folder that holds the file (open O_PATH) just
// before the file is opened or made there; a negative errno it returns refuses the open, nothing
// opened or made.
WalkedFile openWalking(System& system, const std::string& name, const FileOpening& how,
                       const std::function<int(int folder)>& beforeOpening = {});
// The same through the system in force.
WalkedFile openWalking(const std::string& name, const FileOpening& how);

// As open(2) and stat(2) through `system`: every link followed, whoever owns it, by the same
// walk. A descriptor or -errno; 0 or -errno.
int openFollowing(System& system, const std::string& name, int flags, mode_t mode);
int statusFollowing(System& system, const std::string& name, struct stat& status);

}  // namespace kb
