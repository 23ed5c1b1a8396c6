#include "qsort/sort_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kb {
namespace {

// Symbolic links followed before the name is taken for a loop, as the system does.
constexpr int linkLimit = 40;

bool linkTarget(const std::string& link, std::string& target) {
  std::string bytes(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), bytes.data(), bytes.size());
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

bool findSortTarget(const std::string& name, SortTarget& target) {
  std::string current = name;
  for (int hops = 0;; ++hops) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) break;
    if (hops == linkLimit) {
      errno = ELOOP;
      return false;
    }
    std::string link;
    if (!linkTarget(current, link)) return false;
    // A relative link is read from the folder that holds it.
    const std::size_t slash = current.rfind('/');
    current = link.starts_with('/') || slash == std::string::npos
                  ? link
                  : current.substr(0, slash + 1) + link;
  }
  const std::size_t slash = current.rfind('/');
  target.path = current;
  target.directory = slash == std::string::npos ? "." : current.substr(0, slash);
  target.name = slash == std::string::npos ? current : current.substr(slash + 1);
  return true;
}

bool mayWrite(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace kb
