#include "runtime/long_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

namespace kb {
namespace {

// Symbolic links followed in one name before it is taken for a loop, as the system does.
constexpr int linkLimit = 40;

// An open folder, used only as the starting point of the next look-up.
class FolderHandle {
 public:
  explicit FolderHandle(int descriptor) : descriptor_(descriptor) {}
  ~FolderHandle() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  bool isOpen() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // Moves to the folder `part` of this one (".." or an absolute path too); false when it cannot
  // be opened.
  bool enter(const char* part) {
    const int next = ::openat(descriptor_, part, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return false;
    ::close(descriptor_);
    descriptor_ = next;
    return true;
  }

 private:
  int descriptor_;
};

int openFolder(const char* path) {
  return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The parts of a name between its slashes, empty ones left out.
std::deque<std::string> partsOf(const std::string& name) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<std::string> linkTarget(int folder, const std::string& link, std::size_t size) {
  std::string target(size + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, link.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::optional<std::string> currentFolderPath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> resolvedPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  // `path` is always the absolute path of `folder`, "" standing for the root.
  std::string path;
  const bool fromRoot = name.front() == '/';
  if (!fromRoot) {
    const std::optional<std::string> current = currentFolderPath();
    if (!current) return std::nullopt;
    if (*current != "/") path = *current;
  }
  FolderHandle folder(openFolder(fromRoot ? "/" : "."));
  if (!folder.isOpen()) return std::nullopt;
  const bool endsInFolder = name.back() == '/';
  std::deque<std::string> pending = partsOf(name);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!folder.enter("..")) return std::nullopt;
      path.erase(path.empty() ? 0 : path.rfind('/'));
      continue;
    }
    struct stat status {};
    if (::fstatat(folder.descriptor(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    if (S_ISLNK(status.st_mode)) {
      if (++links > linkLimit) return std::nullopt;
      const std::optional<std::string> target =
          linkTarget(folder.descriptor(), part, static_cast<std::size_t>(status.st_size));
      if (!target || target->empty()) return std::nullopt;
      if (target->front() == '/') {
        if (!folder.enter("/")) return std::nullopt;
        path.clear();
      }
      const std::deque<std::string> inserted = partsOf(*target);
      pending.insert(pending.begin(), inserted.begin(), inserted.end());
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      if (!folder.enter(part.c_str())) return std::nullopt;
      path += "/" + part;
      continue;
    }
    // Anything but a folder ends the name.
    if (!pending.empty() || endsInFolder) return std::nullopt;
    path += "/" + part;
  }
  return path.empty() ? std::string("/") : path;
}

}  // namespace kb
