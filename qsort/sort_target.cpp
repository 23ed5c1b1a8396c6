#include "qsort/sort_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace kb {
namespace {

// Symbolic links followed before the name is taken for a loop, as the system does.
constexpr int linkLimit = 40;

// A descriptor closed when it goes out of scope, unless it is handed on.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  int release() { return std::exchange(descriptor_, -1); }
  void reset(int descriptor) {
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  int descriptor_;
};

int openRootOrCurrent(const std::string& path) {
  return ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Adds the parts of `path` to the parts still to be walked, which are taken from the back. A
// path that ends in a slash names a folder, so "." stands for its end.
void addParts(const std::string& path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (path.ends_with('/')) parts.emplace_back(".");
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The target of the symbolic link open (O_PATH, not followed) at `link`.
bool linkTarget(int link, std::string& target) {
  std::string bytes(256, '\0');
  for (;;) {
    const ssize_t length = readlinkat(link, "", bytes.data(), bytes.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < bytes.size()) {
      bytes.resize(static_cast<std::size_t>(length));
      target = bytes;
      return true;
    }
    bytes.resize(bytes.size() * 2);
  }
}

}  // namespace

SortTarget::~SortTarget() {
  if (file_ >= 0) close(file_);
  if (folder_ >= 0) close(folder_);
}

SortTarget::Opened SortTarget::open(const std::string& name) {
  if (name.empty()) {
    errno = ENOENT;
    return Opened::failed;
  }
  Descriptor folder(openRootOrCurrent(name));
  if (folder.get() < 0) return Opened::failed;
  std::vector<std::string> pending;
  addParts(name, pending);
  if (pending.empty()) pending.emplace_back(".");  // the name is "/" alone
  const uid_t user = geteuid();
  std::vector<uid_t> otherLinkOwners;
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    // Opened as it is: a link is read here, not followed by the system.
    Descriptor object(openat(folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (object.get() < 0) return Opened::failed;
    struct stat status {};
    if (fstat(object.get(), &status) != 0) return Opened::failed;
    if (S_ISLNK(status.st_mode)) {
      if (++links > linkLimit) {
        errno = ELOOP;
        return Opened::failed;
      }
      std::string target;
      if (!linkTarget(object.get(), target)) return Opened::failed;
      if (target.empty()) {
        errno = ENOENT;
        return Opened::failed;
      }
      if (status.st_uid != user) otherLinkOwners.push_back(status.st_uid);
      // A relative link goes on from the folder that holds it, an absolute one from the root.
      if (target.starts_with('/')) {
        folder.reset(openRootOrCurrent(target));
        if (folder.get() < 0) return Opened::failed;
      }
      addParts(target, pending);
      continue;
    }
    if (!pending.empty()) {
      if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return Opened::failed;
      }
      folder.reset(object.release());
      continue;
    }
    if (!S_ISREG(status.st_mode)) return Opened::notRegular;
    // The file itself, opened by the name just looked at; it must still be the same file.
    Descriptor file(
        openat(folder.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return Opened::failed;
    if (fstat(file.get(), &status_) != 0) return Opened::failed;
    if (status_.st_dev != status.st_dev || status_.st_ino != status.st_ino) {
      errno = EAGAIN;
      return Opened::failed;
    }
    trusted_ = std::all_of(otherLinkOwners.begin(), otherLinkOwners.end(),
                           [this](uid_t owner) { return owner == status_.st_uid; });
    name_ = part;
    file_ = file.release();
    folder_ = folder.release();
    return Opened::file;
  }
  return Opened::notRegular;  // not reached: the last part always ends the walk
}

bool SortTarget::mayWrite() const {
  return faccessat(file_, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
}

}  // namespace kb
