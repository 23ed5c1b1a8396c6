#include "runtime/system/long_path.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/system/file_identity.h"

namespace kb {
namespace {

// Walks are made again at most this often when a part is replaced while it is looked at.
constexpr int walkLimit = 8;

constexpr uid_t superuser = 0;

// A part is looked at through a descriptor that can do nothing else.
constexpr int lookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Whose links a walk follows freely.
enum class LinkRule {
  ownersChecked,  // another user's only to what that user owns (the opens of files)
  anyFollowed,    // every one, as the system itself does (the resolution of names)
};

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

bool isDevice(const struct stat& status) {
  return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode);
}

WalkedFile refusal(int error) {
  WalkedFile refused;
  refused.error = error;
  return refused;
}

WalkedFile ended(WalkedFile::End end) {
  WalkedFile refused;
  refused.end = end;
  return refused;
}

// Where a walk has arrived: the last part of the name, looked at but not opened.
struct Arrival {
  Descriptor folder;  // the folder that holds it
  std::string part;   // its name there; "." when the name ends at a folder
  bool missing = false;
  struct stat status {};          // what it is (no link), unless missing
  std::vector<uid_t> linkOwners;  // the other users whose links lead here
  std::string path;               // its absolute path, when the walk was asked to keep it
};

// The walk of `name` to its last part, or the refusal that stopped it.
class Walk {
 public:
  Walk(System& system, LinkRule rule, bool keepPath)
      : system_(system), rule_(rule), keepPath_(keepPath), self_(system.effectiveUser()) {}

  std::variant<Arrival, WalkedFile> to(const std::string& name) {
    const bool fromRoot = name.front() == '/';
    if (keepPath_ && !fromRoot) {
      const std::optional<std::string> current = system_.currentDirectory();
      if (!current) return refusal(ENOENT);
      if (*current != "/") path_ = *current;
    }
    if (const int error = enter(fromRoot ? "/" : ".", AT_FDCWD)) return refusal(error);
    std::deque<PendingPart> pending = pendingParts(name, {});
    int links = 0;
    while (!pending.empty()) {
      PendingPart step = std::move(pending.front());
      pending.pop_front();
      const bool last = pending.empty();
      if (step.part == "." || step.part == "..") {
        if (step.part == "..") {
          if (const int error = enter("..", folder_.get())) return refusal(error);
          if (keepPath_) path_.erase(path_.empty() ? 0 : path_.rfind('/'));
        }
        struct stat status {};
        if (const int error = system_.fileStatus(folder_.get(), status)) return refusal(-error);
        if (!ownedByAll(status, step.linkOwners)) return ended(WalkedFile::End::refusedLink);
        if (last) return arrival(".", false, status, std::move(step.linkOwners));
        continue;
      }
      const int looked = system_.openAt(folder_.get(), step.part, lookFlags, 0);
      if (looked < 0) {
        if (looked != -ENOENT || !last) return refusal(-looked);
        return arrival(std::move(step.part), true, {}, std::move(step.linkOwners));
      }
      Descriptor entry(system_, looked);
      struct stat status {};
      if (const int error = system_.fileStatus(entry.get(), status)) return refusal(-error);
      if (S_ISLNK(status.st_mode)) {
        if (++links > linkLimit) return refusal(ELOOP);
        std::vector<uid_t> owners = std::move(step.linkOwners);
        if (const int error = checkLink(status, owners)) return refusal(error);
        std::string target;
        if (const int error = system_.readLink(entry.get(), target)) return refusal(-error);
        if (target.empty()) return refusal(ENOENT);
        if (target.front() == '/') {
          if (const int error = enter("/", folder_.get())) return refusal(error);
          path_.clear();
        }
        std::deque<PendingPart> inserted = pendingParts(target, owners);
        pending.insert(pending.begin(), inserted.begin(), inserted.end());
        continue;
      }
      if (!ownedByAll(status, step.linkOwners)) return ended(WalkedFile::End::refusedLink);
      if (S_ISDIR(status.st_mode) && !last) {
        folder_ = std::move(entry);
        if (keepPath_) path_.append(1, '/').append(step.part);
        continue;
      }
      if (!last) return refusal(ENOTDIR);
      return arrival(std::move(step.part), false, status, std::move(step.linkOwners));
    }
    return refusal(ENOENT);  // never reached: a name has a last part
  }

 private:
  // Moves to the folder `part` of `from` ("/", "." or ".."); 0 or the errno of the refusal.
  int enter(const char* part, int from) {
    const int next = system_.openAt(from, part, folderFlags, 0);
    if (next < 0) return -next;
    folder_ = Descriptor(system_, next);
    return 0;
  }

  // The link `status` in the current folder: its owner added to `owners` when it is another
  // user (but the superuser), or EACCES where the system itself would not follow it.
  int checkLink(const struct stat& status, std::vector<uid_t>& owners) {
    if (rule_ == LinkRule::anyFollowed || status.st_uid == self_) return 0;
    struct stat holder {};
    if (const int error = system_.fileStatus(folder_.get(), holder)) return -error;
    if (stickyForEveryone(holder) && holder.st_uid != status.st_uid) return EACCES;
    // The superuser may write any file anyway: a link of theirs leads nobody anywhere they could
    // not lead them otherwise (the folders of the users under /home, say).
    if (status.st_uid != superuser) owners.push_back(status.st_uid);
    return 0;
  }

  Arrival arrival(std::string part, bool missing, const struct stat& status,
                  std::vector<uid_t> owners) {
    Arrival at;
    at.folder = std::move(folder_);
    at.part = std::move(part);
    at.missing = missing;
    at.status = status;
    at.linkOwners = std::move(owners);
    if (keepPath_) {
      at.path = path_;
      if (at.part != ".") at.path.append(1, '/').append(at.part);
      if (at.path.empty()) at.path.push_back('/');
    }
    return at;
  }

  System& system_;
  const LinkRule rule_;
  const bool keepPath_;
  const uid_t self_;
  Descriptor folder_;
  std::string path_;  // the absolute path of folder_, "" standing for the root
};

WalkedFile opened(Descriptor file, Arrival& at) {
  WalkedFile walked;
  walked.end = WalkedFile::End::opened;
  walked.file = std::move(file);
  walked.folder = std::move(at.folder);
  walked.name = std::move(at.part);
  return walked;
}

// True when the part that was looked at is no longer there as it was: missing now, or another
// file or a link in its place.
bool replacedSinceTheLook(System& system, const Arrival& at) {
  const int looked = system.openAt(at.folder.get(), at.part, lookFlags, 0);
  if (looked < 0) return true;
  const Descriptor entry(system, looked);
  struct stat now {};
  return system.fileStatus(entry.get(), now) != 0 || identityOf(now) != identityOf(at.status) ||
         S_ISLNK(now.st_mode);
}

// The file at the walk's end opened as `how` asks, or refused; nothing when it was replaced
// between the look and the open and the walk must be made again.
std::optional<WalkedFile> openArrival(System& system, Arrival& at, const FileOpening& how,
                                      const std::function<int(int folder)>& beforeOpening) {
  const int flags = how.access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (at.missing) {
    if (!how.create) return refusal(ENOENT);
    // Never made through another user's link: it would make a file wherever that user chose.
    if (!at.linkOwners.empty()) return ended(WalkedFile::End::refusedLink);
    if (beforeOpening) {
      if (const int refused = beforeOpening(at.folder.get()); refused < 0) {
        return refusal(-refused);
      }
    }
    const int made = system.openAt(at.folder.get(), at.part, flags | O_CREAT | O_EXCL, how.mode);
    if (made == -EEXIST) return std::nullopt;  // made meanwhile: look again
    if (made < 0) return refusal(-made);
    WalkedFile walked = opened(Descriptor(system, made), at);
    walked.created = true;
    return walked;
  }
  if (S_ISDIR(at.status.st_mode)) {
    return how.regularOnly ? ended(WalkedFile::End::notRegular) : refusal(EISDIR);
  }
  if ((how.regularOnly && !S_ISREG(at.status.st_mode)) ||
      (how.devicesRefused && isDevice(at.status))) {
    return ended(WalkedFile::End::notRegular);
  }
  if (beforeOpening) {
    if (const int refused = beforeOpening(at.folder.get()); refused < 0) {
      return refusal(-refused);
    }
  }
  // Created again should it vanish meanwhile, unless another user's link led here; the walk is
  // then made again, as when a link has taken its place.
  const int create = how.create && at.linkOwners.empty() ? O_CREAT : 0;
  const int fd = system.openAt(at.folder.get(), at.part, flags | create, how.mode);
  if (fd < 0) {
    // A link where no link was: replaced. A missing file may have been put back already: it is
    // looked at again, so that a file that is there as it was is not taken for a change.
    if (fd == -ELOOP || (fd == -ENOENT && replacedSinceTheLook(system, at))) return std::nullopt;
    return refusal(-fd);
  }
  Descriptor file(system, fd);
  struct stat now {};
  if (const int error = system.fileStatus(file.get(), now)) return refusal(-error);
  if (identityOf(now) != identityOf(at.status)) return std::nullopt;
  WalkedFile walked = opened(std::move(file), at);
  walked.status = now;
  return walked;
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

std::optional<std::string> resolvedPath(System& system, const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::variant<Arrival, WalkedFile> walked = Walk(system, LinkRule::anyFollowed, true).to(name);
  Arrival* const at = std::get_if<Arrival>(&walked);
  if (at == nullptr || at->missing) return std::nullopt;
  return at->path;
}

WalkedFile openWalking(System& system, const std::string& name, const FileOpening& how,
                       const std::function<int(int folder)>& beforeOpening) {
  if (name.empty()) return refusal(ENOENT);
  for (int walk = 0; walk < walkLimit; ++walk) {
    std::variant<Arrival, WalkedFile> walked =
        Walk(system, LinkRule::ownersChecked, false).to(name);
    if (WalkedFile* const refused = std::get_if<WalkedFile>(&walked)) return std::move(*refused);
    if (std::optional<WalkedFile> result =
            openArrival(system, std::get<Arrival>(walked), how, beforeOpening)) {
      return std::move(*result);
    }
  }
  // Parts of the name keep being replaced while they are looked at: busy.
  return refusal(EBUSY);
}

WalkedFile openWalking(const std::string& name, const FileOpening& how) {
  return openWalking(systemInForce(), name, how);
}

int openFollowing(System& system, const std::string& name, int flags, mode_t mode) {
  if (name.empty()) return -ENOENT;
  std::variant<Arrival, WalkedFile> walked = Walk(system, LinkRule::anyFollowed, false).to(name);
  if (const WalkedFile* const refused = std::get_if<WalkedFile>(&walked)) {
    return -refused->error;
  }
  const Arrival& at = std::get<Arrival>(walked);
  if (at.missing && (flags & O_CREAT) == 0) return -ENOENT;
  return system.openAt(at.folder.get(), at.part, flags, mode);
}

int statusFollowing(System& system, const std::string& name, struct stat& status) {
  if (name.empty()) return -ENOENT;
  std::variant<Arrival, WalkedFile> walked = Walk(system, LinkRule::anyFollowed, false).to(name);
  if (const WalkedFile* const refused = std::get_if<WalkedFile>(&walked)) {
    return -refused->error;
  }
  const Arrival& at = std::get<Arrival>(walked);
  if (at.missing) return -ENOENT;
  status = at.status;
  return 0;
}

}  // namespace kb
