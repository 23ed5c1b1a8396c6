#include "runtime/system/long_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace kb {
namespace {

// Symbolic links followed in one name before it is taken for a loop, as the system does.
constexpr int linkLimit = 40;

// An open folder, used only as the starting point of the next look-up; or an open entry that is
// only looked at.
class FolderHandle {
 public:
  explicit FolderHandle(int descriptor) : descriptor_(descriptor) {}
  bool isOpen() const { return descriptor_.isOpen(); }
  int descriptor() const { return descriptor_.get(); }
  // Moves to the folder `part` of this one (".." or an absolute path too); false when it cannot
  // be opened.
  bool enter(const char* part) {
    const int next = ::openat(descriptor(), part, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return false;
    replaceWith(next);
    return true;
  }
  // Moves to the open folder `next`, which this handle then owns.
  void replaceWith(int next) { descriptor_.reset(next); }
  // The descriptor, which this handle then no longer owns.
  int release() { return descriptor_.release(); }

 private:
  Descriptor descriptor_;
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

// A part of a name still to be looked up, with the other users whose symbolic links lead to
// what it names: each of them must own that.
struct PendingPart {
  std::string part;
  std::vector<uid_t> linkOwners;
};

std::deque<PendingPart> pendingParts(const std::string& name, const std::vector<uid_t>& owners) {
  std::deque<PendingPart> pending;
  for (std::string& part : partsOf(name)) pending.push_back(PendingPart{std::move(part), {}});
  // Whatever the name leads to is what the links before it lead to; a name that ends in a slash
  // names a folder.
  if (pending.empty() || name.back() == '/') pending.push_back(PendingPart{".", {}});
  pending.back().linkOwners = owners;
  return pending;
}

bool ownedByAll(const struct stat& status, const std::vector<uid_t>& owners) {
  return std::all_of(owners.begin(), owners.end(),
                     [&](uid_t owner) { return status.st_uid == owner; });
}

// A folder in which everyone may make entries and only an entry's owner may remove it (/tmp).
// The system follows a link there only for the link's owner or when the folder's owner made it.
bool stickyForEveryone(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

constexpr uid_t superuser = 0;

// Walks are made again at most this often when a part is replaced while it is looked at.
constexpr int walkLimit = 8;

WalkedFile refusal(int error) {
  WalkedFile refused;
  refused.error = error;
  return refused;
}

WalkedFile refusedLink() {
  WalkedFile refused;
  refused.end = WalkedFile::End::refusedLink;
  return refused;
}

WalkedFile notRegular() {
  WalkedFile refused;
  refused.end = WalkedFile::End::notRegular;
  return refused;
}

// A folder where a file was asked for.
WalkedFile folderRefusal(const FileOpening& how) {
  return how.regularOnly ? notRegular() : refusal(EISDIR);
}

WalkedFile opened(int file, FolderHandle& folder, std::string name) {
  WalkedFile walked;
  walked.end = WalkedFile::End::opened;
  walked.file = Descriptor(file);
  walked.folder = Descriptor(folder.release());
  walked.name = std::move(name);
  return walked;
}

// What one walk gives: the file opened or refused, or nothing when a part changed under it and
// the walk must be made again.
std::optional<WalkedFile> walkAndOpen(const std::string& name, const FileOpening& how) {
  const uid_t self = ::geteuid();
  const int flags = how.access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FolderHandle folder(openFolder(name.front() == '/' ? "/" : "."));
  if (!folder.isOpen()) return refusal(errno);
  std::deque<PendingPart> pending = pendingParts(name, {});
  int links = 0;
  while (!pending.empty()) {
    PendingPart step = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();
    const char* const part = step.part.c_str();
    if (step.part == "." || step.part == "..") {
      if (step.part == ".." && !folder.enter("..")) return refusal(errno);
      struct stat status {};
      if (::fstat(folder.descriptor(), &status) != 0) return refusal(errno);
      if (!ownedByAll(status, step.linkOwners)) return refusedLink();
      if (last) return folderRefusal(how);
      continue;
    }
    FolderHandle entry(::openat(folder.descriptor(), part, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.isOpen()) {
      const int error = errno;
      if (error != ENOENT || !last || !how.create) return refusal(error);
      // Never made through another user's link: it would make a file wherever that user chose.
      if (!step.linkOwners.empty()) return refusedLink();
      const int made = ::openat(folder.descriptor(), part, flags | O_CREAT | O_EXCL, how.mode);
      if (made < 0 && errno == EEXIST) return std::nullopt;  // made meanwhile: look again
      if (made < 0) return refusal(errno);
      WalkedFile walked = opened(made, folder, std::move(step.part));
      walked.created = true;
      return walked;
    }
    struct stat status {};
    if (::fstat(entry.descriptor(), &status) != 0) return refusal(errno);
    if (S_ISLNK(status.st_mode)) {
      if (++links > linkLimit) return refusal(ELOOP);
      std::vector<uid_t> owners = step.linkOwners;
      if (status.st_uid != self) {
        struct stat holder {};
        if (::fstat(folder.descriptor(), &holder) != 0) return refusal(errno);
        if (stickyForEveryone(holder) && holder.st_uid != status.st_uid) return refusal(EACCES);
        // The superuser may write any file anyway: a link of theirs leads nobody anywhere they
        // could not lead them otherwise (the folders of the users under /home, say).
        if (status.st_uid != superuser) owners.push_back(status.st_uid);
      }
      const std::optional<std::string> target =
          linkTarget(entry.descriptor(), "", static_cast<std::size_t>(status.st_size));
      if (!target) return refusal(errno);
      if (target->empty()) return refusal(ENOENT);
      if (target->front() == '/' && !folder.enter("/")) return refusal(errno);
      std::deque<PendingPart> inserted = pendingParts(*target, owners);
      pending.insert(pending.begin(), inserted.begin(), inserted.end());
      continue;
    }
    if (!ownedByAll(status, step.linkOwners)) return refusedLink();
    if (S_ISDIR(status.st_mode)) {
      if (last) return folderRefusal(how);
      folder.replaceWith(entry.release());
      continue;
    }
    if (!last) return refusal(ENOTDIR);
    if (how.regularOnly && !S_ISREG(status.st_mode)) return notRegular();
    // Created again should it vanish meanwhile, unless another user's link led here; the walk is
    // then made again, as when a link has taken its place.
    const int create = how.create && step.linkOwners.empty() ? O_CREAT : 0;
    Descriptor file(::openat(folder.descriptor(), part, flags | create, how.mode));
    if (!file.isOpen()) {
      if (errno == ELOOP || errno == ENOENT) return std::nullopt;
      return refusal(errno);
    }
    struct stat now {};
    if (::fstat(file.get(), &now) != 0) return refusal(errno);
    if (now.st_dev != status.st_dev || now.st_ino != status.st_ino) return std::nullopt;
    WalkedFile walked = opened(file.release(), folder, std::move(step.part));
    walked.status = now;
    return walked;
  }
  return folderRefusal(how);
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

WalkedFile openWalking(const std::string& name, const FileOpening& how) {
  if (name.empty()) return refusal(ENOENT);
  for (int walk = 0; walk < walkLimit; ++walk) {
    if (std::optional<WalkedFile> result = walkAndOpen(name, how)) return std::move(*result);
  }
  // Parts of the name keep being replaced while they are looked at: busy.
  return refusal(EBUSY);
}

OpenedOutput openCheckingLinks(const std::string& name, mode_t mode) {
  WalkedFile walked = openWalking(name, FileOpening{O_WRONLY, true, mode, false});
  switch (walked.end) {
    case WalkedFile::End::opened:
      return OpenedOutput{walked.file.release(), walked.created};
    case WalkedFile::End::refusedLink:
      return OpenedOutput{-EACCES, false};
    case WalkedFile::End::failed:
      return OpenedOutput{-walked.error, false};
    case WalkedFile::End::notRegular:  // not asked for: any file is opened
      break;
  }
  return OpenedOutput{-EINVAL, false};
}

}  // namespace kb
