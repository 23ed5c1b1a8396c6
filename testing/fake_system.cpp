/*
 * Plays a small Linux file system, terminal and process table from plain maps and strings. Names
 * live in two maps keyed by absolute path, one for files and folders, one for symbolic links, and
 * descriptors point at shared FakeFile objects. The add functions place entries through placeFor,
 * while path-based calls go to the shared link-walking helpers, which are handed this system. File
 * reads, writes, cuts, file opens, closes and spawns pass nextFault first, so faults must be
 * injected before the call they are meant for. Errors come back as negative errno values.
 */
#include "testing/fake_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "runtime/system/long_path.h"

namespace kb {
namespace {

// Empty parts are dropped, so "//a/b/" gives "a" and "b", and "/" gives an empty list. The last
// step sets start to one past the size, which ends the loop.
std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The inverse of componentsOf. No parts at all means the root, which has to be "/" because that is
// its key in the file map.
std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

}  // namespace

// The root goes in first, directly, since placeFor needs an existing folder to resolve against
// when it places the current directory. Inode numbers come from one counter: the root gets 100,
// "/board" 101.
FakeSystem::FakeSystem() {
  files_["/"] = std::make_shared<FakeFile>(FakeFile{"", true, nextInode_++, false, false});
  addDirectory(currentDirectory_);
}

// Prefixes the current directory without tidying: "." and "..", doubled slashes and links stay in
// the result. Resolving them is left to the callers.
std::string FakeSystem::absolute(const std::string& path) const {
  if (!path.empty() && path.front() == '/') return path;
  return currentDirectory_ + "/" + path;
}

// Null for an empty path, for one that does not resolve and for one that resolves to no entry in
// the file map. The setters that use it do nothing on null, so a mistyped path in a test goes
// unreported there.
std::shared_ptr<FakeFile> FakeSystem::find(const std::string& path) {
  if (path.empty()) return nullptr;
  const std::optional<std::string> resolved = resolvedPath(*this, path);
  if (!resolved) return nullptr;
  const auto file = files_.find(*resolved);
  return file == files_.end() ? nullptr : file->second;
}

void FakeSystem::makeParents(const std::string& absolutePath) {
  std::vector<std::string> parts;
  const std::deque<std::string> all = componentsOf(absolutePath);
  // Stops before the last part: for "/a/b/c.txt" it makes "/a" and "/a/b" and leaves "c.txt" to
  // the caller. Entries that exist are kept as they are.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    parts.push_back(all[i]);
    auto& folder = files_[joined(parts)];
    if (!folder)
      folder = std::make_shared<FakeFile>(FakeFile{"", true, nextInode_++, false, false});
  }
}

// Gives the key under which an entry is stored, with links in its folder part resolved. With
// followFinalLink an existing target is returned at once; a dangling link is followed by hand.
// Example: "/board/a" links to "b.txt", which does not exist. The first round finds the link at
// "/board/a" and sets whole to "/board/b.txt"; the second finds no link there and returns that
// path.
std::string FakeSystem::placeFor(const std::string& path, bool followFinalLink) {
  std::string whole = absolute(path);
  for (int hops = 0;; ++hops) {
    if (followFinalLink) {
      if (std::optional<std::string> resolved = resolvedPath(*this, whole)) return *resolved;
    }
    // A slash is certain to be found, as whole is absolute. One at position 0 means the folder is
    // the root, which substr would turn into an empty string.
    const std::size_t slash = whole.find_last_of('/');
    const std::string folder = slash == 0 ? "/" : whole.substr(0, slash);
    const std::string finalPart = whole.substr(slash + 1);
    std::optional<std::string> resolvedFolder = resolvedPath(*this, folder);
    if (!resolvedFolder) {
      makeParents(whole);
      resolvedFolder = resolvedPath(*this, folder);
    }
    if (!resolvedFolder) return whole;
    // The root is written as an empty prefix, so that "/" and "x" give "/x" and not "//x", a key
    // no lookup would match.
    const std::string place = (*resolvedFolder == "/" ? "" : *resolvedFolder) + "/" + finalPart;
    // A link to no file yet: the file goes where it leads.
    const auto link = symbolicLinks_.find(place);
    // The hop limit ends a ring of links: the place of the link reached last is then returned
    // instead of looping forever.
    if (!followFinalLink || link == symbolicLinks_.end() || hops == linkLimit) return place;
    const std::string& target = link->second.target;
    // A relative target counts from the folder that holds the link, not from the current
    // directory.
    whole = !target.empty() && target.front() == '/' ? target : *resolvedFolder + "/" + target;
  }
}

void FakeSystem::addFile(const std::string& path, const std::string& bytes, bool readOnly) {
  const std::string where = placeFor(path, true);
  auto& file = files_[where];
  // An existing file is rewritten in place, so its hard links and open descriptors see the new
  // bytes, and its inode, owner and other marks stay. A missing entry, or a folder of that name,
  // gets a new FakeFile instead.
  if (file && !file->directory) {
    file->bytes = bytes;
    file->readOnly = readOnly;
    return;
  }
  file = std::make_shared<FakeFile>(FakeFile{bytes, false, nextInode_++, readOnly, false});
}

void FakeSystem::describeAsFifo(const std::string& path) {
  if (const std::shared_ptr<FakeFile> file = find(path)) file->fifo = true;
}

void FakeSystem::addProgram(const std::string& path) {
  addFile(path, "#!/bin/sh\n");
  find(path)->executable = true;
}

void FakeSystem::addDirectory(const std::string& path) {
  const std::string where = placeFor(path, true);
  auto& folder = files_[where];
  if (!folder) folder = std::make_shared<FakeFile>(FakeFile{"", true, nextInode_++, false, false});
}

// Both names hold the same shared pointer, so bytes, inode and marks are common to them. A final
// link in `from` is not followed: the new name goes where `from` itself stands.
void FakeSystem::addHardLink(const std::string& from, const std::string& to) {
  const std::shared_ptr<FakeFile> target = find(to);
  if (!target) return;
  files_[placeFor(from, false)] = target;
}

// The target is stored as given and need not exist. Adding a link where one stands replaces it,
// since the final link is not followed.
void FakeSystem::addSymbolicLink(const std::string& from, const std::string& target, uid_t owner) {
  symbolicLinks_[placeFor(from, false)] = FakeLink{target, owner};
}

void FakeSystem::addDevice(const std::string& path, const std::string& bytes) {
  addFile(path, bytes);
  find(path)->device = true;
}

void FakeSystem::setOwner(const std::string& path, uid_t owner) {
  if (const std::shared_ptr<FakeFile> file = find(path)) file->owner = owner;
}

void FakeSystem::removeFile(const std::string& path) {
  const std::string where = placeFor(path, false);
  // A link goes before a file, and its target is left alone. Removing a file drops just this name:
  // other hard links and open descriptors keep the FakeFile alive through their shared pointers,
  // as unlinking does on Linux.
  if (symbolicLinks_.erase(where) == 0) files_.erase(where);
}

bool FakeSystem::exists(const std::string& path) {
  return find(path) != nullptr;
}

std::string FakeSystem::fileBytes(const std::string& path) {
  const std::shared_ptr<FakeFile> file = find(path);
  return file ? file->bytes : std::string();
}

void FakeSystem::changeDirectory(const std::string& path) {
  addDirectory(path);
  // Stored with its links resolved, because openAt takes this string as its base and does not look
  // for links inside it.
  currentDirectory_ = resolvedPath(*this, path).value_or(absolute(path));
}

void FakeSystem::failNth(Call call, int n, int error) {
  faults_.push_back(Fault{call, n, error, 0});
}

void FakeSystem::shortWriteNth(int n, std::size_t acceptedBytes) {
  faults_.push_back(Fault{Call::write, n, 0, acceptedBytes});
}

void FakeSystem::shortReadNth(int n, std::size_t deliveredBytes) {
  faults_.push_back(Fault{Call::read, n, 0, deliveredBytes});
}

void FakeSystem::failReadsFrom(const std::string& path, std::size_t offset, int error) {
  if (const std::shared_ptr<FakeFile> file = find(path)) {
    file->unreadableFrom = offset;
    file->readError = error;
  }
}

void FakeSystem::failWritesFrom(const std::string& path, std::size_t offset, int error) {
  if (const std::shared_ptr<FakeFile> file = find(path)) {
    file->unwritableFrom = offset;
    file->writeError = error;
  }
}

int FakeSystem::count(Call call) const {
  const auto found = counts_.find(call);
  return found == counts_.end() ? 0 : found->second;
}

std::set<int> FakeSystem::openDescriptors() const {
  std::set<int> open;
  for (const auto& [fd, descriptor] : descriptors_) open.insert(fd);
  return open;
}

// Counts the call before looking, so calls that later fail for a bad descriptor count too. As the
// counter only grows, a fault strikes once; of two faults for the same call and number, the one
// added first wins. The pointer leads into the fault list and must not be kept while faults are
// added.
const FakeSystem::Fault* FakeSystem::nextFault(Call call) {
  const int n = ++counts_[call];
  for (const Fault& fault : faults_) {
    if (fault.call == call && fault.n == n) return &fault;
  }
  return nullptr;
}

int FakeSystem::freeDescriptor(bool lookOnly) const {
  // The lowest free number is taken, as on Linux: with 3 and 4 open the next is 5, and once 3 is
  // closed it is 3 again. Starting at 3 keeps the standard handles out of the descriptor map.
  int fd = lookOnly ? lookDescriptorBase : 3;
  while (descriptors_.count(fd) != 0) ++fd;
  return fd;
}

void FakeSystem::describe(const FakeFile& file, struct stat& status) {
  std::memset(&status, 0, sizeof status);
  // The first match decides, so a folder stays a folder whatever else is marked. The permission
  // bits follow readOnly alone for files: the executable mark shows in isExecutableFile, not here.
  const mode_t kind = file.directory ? S_IFDIR
                      : file.device  ? S_IFCHR
                      : file.fifo    ? S_IFIFO
                                     : S_IFREG;
  status.st_mode = kind | (file.directory ? 0755 : file.readOnly ? 0444 : 0644);
  status.st_uid = file.owner;
  status.st_ino = file.inode;
  status.st_dev = 1;
  // Stays 1 for hard links too; two names of one file are recognised by their equal inode and
  // device numbers.
  status.st_nlink = 1;
  status.st_size = static_cast<off_t>(file.bytes.size());
}

int FakeSystem::open(const std::string& path, int flags, mode_t mode) {
  return openFollowing(*this, path, flags, mode);
}

long FakeSystem::read(int fd, void* buffer, std::size_t count) {
  if (const Fault* fault = nextFault(Call::read)) {
    if (fault->error != 0) return -fault->error;
    // A fault without an error is a short read: it lowers the count and the read goes on as usual.
    count = std::min(count, fault->accepted);
  }
  const auto give = [&](const std::string& source, std::size_t& position,
                        std::size_t end = std::string::npos) {
    const std::size_t last = std::min(source.size(), end);
    // The comparison guards the unsigned subtraction: a file cut after it was partly read leaves
    // the position past the end, and the read then gives 0, the end of the file.
    const std::size_t n = position < last ? std::min(count, last - position) : 0;
    if (n > 0) std::memcpy(buffer, source.data() + position, n);
    position += n;
    return static_cast<long>(n);
  };
  if (fd == 0) return give(standardInput, standardInputRead_);
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return -EBADF;
  Descriptor& descriptor = found->second;
  // Must come before the terminal test, because a descriptor for a link looked at has no file
  // either.
  if (descriptor.lookOnly) return -EBADF;
  if (!descriptor.file) return give(terminalInput, terminalInputRead_);
  if (!descriptor.readable) return -EBADF;
  const FakeFile& file = *descriptor.file;
  if (file.directory) return -EISDIR;
  // With 10 bytes, unreadableFrom 6 and offset 4, a read of 8 delivers 2 and moves the offset to
  // 6; the next read fails here. A read of 0 bytes does not fail.
  if (descriptor.offset >= file.unreadableFrom && count > 0) return -file.readError;
  return give(file.bytes, descriptor.offset, file.unreadableFrom);
}

long FakeSystem::write(int fd, const void* buffer, std::size_t count) {
  if (const Fault* fault = nextFault(Call::write)) {
    if (fault->error != 0) return -fault->error;
    count = std::min(count, fault->accepted);
  }
  const char* bytes = static_cast<const char*>(buffer);
  if (fd == 1 || fd == 2) {
    (fd == 1 ? standardOutput : standardError).append(bytes, count);
    return static_cast<long>(count);
  }
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return -EBADF;
  Descriptor& descriptor = found->second;
  if (descriptor.lookOnly) return -EBADF;
  if (!descriptor.file) {
    terminalOutput.append(bytes, count);
    return static_cast<long>(count);
  }
  if (!descriptor.writable) return -EBADF;
  std::string& content = descriptor.file->bytes;
  // Done at every write, so bytes added meanwhile through another descriptor are not overwritten.
  if (descriptor.append) descriptor.offset = content.size();
  const std::size_t limit = descriptor.file->unwritableFrom;
  // With a limit of 10 and the offset at 8, a write of 5 is shortened to 2; the next one starts at
  // 10 and returns -writeError, which is 0 when no error was set.
  if (count > 0 && descriptor.offset + count > limit) {
    if (descriptor.offset >= limit) return -descriptor.file->writeError;
    count = limit - descriptor.offset;
  }
  // The file only grows here, so overwriting its middle keeps the tail. When the offset lies past
  // the end, as after a cut, the gap is filled with zero bytes.
  if (content.size() < descriptor.offset + count) content.resize(descriptor.offset + count);
  if (count > 0) std::memcpy(content.data() + descriptor.offset, bytes, count);
  descriptor.offset += count;
  return static_cast<long>(count);
}

int FakeSystem::cutToLengthZero(int fd) {
  if (const Fault* fault = nextFault(Call::cut)) return -fault->error;
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return -EBADF;
  const Descriptor& descriptor = found->second;
  if (descriptor.lookOnly) return -EBADF;
  if (!descriptor.file || !descriptor.writable || descriptor.file->directory) return -EINVAL;
  // The offsets of open descriptors stay where they were, as with ftruncate. The bytes are gone
  // for all names of the file.
  descriptor.file->bytes.clear();
  return 0;
}

int FakeSystem::close(int fd) {
  const auto look = descriptors_.find(fd);
  // Looks leave before nextFault, so the number of closes a test counts does not depend on how
  // many folders the link walk passed.
  if (look != descriptors_.end() && look->second.lookOnly) {
    descriptors_.erase(look);
    return 0;
  }
  const Fault* fault = nextFault(Call::close);
  if (fd >= 0 && fd <= 2) {
    closed_.push_back(fd);
    return fault ? -fault->error : 0;
  }
  // The descriptor is released before the injected error is returned, so a caller that closes
  // again after a failure is seen through badCloses_.
  if (descriptors_.erase(fd) == 0) {
    ++badCloses_;
    return -EBADF;
  }
  closed_.push_back(fd);
  return fault ? -fault->error : 0;
}

int FakeSystem::fileStatus(int fd, struct stat& status) {
  const auto found = descriptors_.find(fd);
  // Links come first: their descriptors have no file and would otherwise be described as a
  // terminal below. The size is the length of the target, as lstat reports it.
  if (found != descriptors_.end() && found->second.link) {
    std::memset(&status, 0, sizeof status);
    status.st_mode = S_IFLNK | 0777;
    status.st_uid = found->second.link->owner;
    status.st_dev = 1;
    status.st_size = static_cast<off_t>(found->second.link->target.size());
    return 0;
  }
  if ((fd >= 0 && fd <= 2) || (found != descriptors_.end() && !found->second.file)) {
    std::memset(&status, 0, sizeof status);
    status.st_mode = S_IFCHR | 0620;
    return 0;
  }
  if (found == descriptors_.end()) return -EBADF;
  describe(*found->second.file, status);
  return 0;
}

int FakeSystem::pathStatus(const std::string& path, struct stat& status) {
  return statusFollowing(*this, path, status);
}

std::optional<std::string> FakeSystem::realPath(const std::string& path) {
  return resolvedPath(*this, path);
}

std::optional<std::string> FakeSystem::currentDirectory() {
  return currentDirectory_;
}

int FakeSystem::clearNonBlocking(int fd) {
  ++nonBlockingClears;
  return (fd >= 0 && fd <= 2) || descriptors_.count(fd) != 0 ? 0 : -EBADF;
}

bool FakeSystem::isTerminal(int fd) {
  // The test's own set wins, even for a number that is not open. Otherwise a terminal is a
  // descriptor without a file that is not a look.
  if (terminalDescriptors.count(fd) != 0) return true;
  const auto found = descriptors_.find(fd);
  return found != descriptors_.end() && !found->second.file && !found->second.lookOnly;
}

int FakeSystem::openTerminal() {
  if (!terminalAvailable) return -ENXIO;
  const int fd = freeDescriptor();
  // Leaving the file null is what marks a terminal for read, write and isTerminal. All such
  // descriptors share one input position, and this open is not counted as Call::open.
  Descriptor terminal;
  terminal.readable = true;
  terminal.writable = true;
  descriptors_[fd] = std::move(terminal);
  return fd;
}

bool FakeSystem::windowSize(int fd, WindowSize& size) {
  if (!isTerminal(fd)) return false;
  size = terminalSize;
  return true;
}

bool FakeSystem::terminalModes(int fd, termios& current) {
  if (!isTerminal(fd)) return false;
  current = modes;
  return true;
}

bool FakeSystem::setTerminalModes(int fd, const termios& wanted) {
  if (!isTerminal(fd)) return false;
  modes = wanted;
  ++modeChanges;
  return true;
}

void FakeSystem::discardInput(int fd) {
  ++inputDiscards;
  // Skips what the string holds now; input a test appends afterwards can still be read.
  if (fd == 0) standardInputRead_ = standardInput.size();
  const auto found = descriptors_.find(fd);
  if (found != descriptors_.end() && !found->second.file && !found->second.lookOnly) {
    terminalInputRead_ = terminalInput.size();
  }
}

bool FakeSystem::waitReadable(int fd, int milliseconds) {
  if (fd == 0) return standardInputRead_ < standardInput.size();
  const auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return false;
  if (!found->second.file) {
    const bool readable = terminalInputRead_ < terminalInput.size();
    // No time passes. Only a wait with a positive limit is counted, so a mere poll with 0 is not.
    if (!readable && milliseconds > 0) ++terminalWaitsRunOut;
    return readable;
  }
  return true;
}

bool FakeSystem::inForeground(int) {
  return !inBackground;
}

SpawnOutcome FakeSystem::spawnAndWait(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment,
                                      const std::vector<int>& signalsToDefault,
                                      void (*noteRunning)(int processId)) {
  // Recorded before the fault check, so a test can inspect what was asked for even when the spawn
  // fails.
  lastProgram = program;
  lastArguments = arguments;
  lastEnvironment = environment;
  lastSignalsToDefault = signalsToDefault;
  if (const Fault* fault = nextFault(Call::spawn)) return SpawnOutcome{fault->error};
  // The process is noted before onSpawn runs and cleared with 0 after it, so onSpawn acts while
  // the command counts as running. An injected fault returns earlier and notes nothing.
  if (noteRunning != nullptr) noteRunning(commandProcessId);
  const int started = onSpawn ? onSpawn(arguments) : 0;
  if (noteRunning != nullptr) noteRunning(0);
  if (started != 0) return SpawnOutcome{started};
  // Read after onSpawn, which may have changed both. A signal suppresses the exit status: status 3
  // with signal 9 gives 0 and 9.
  return SpawnOutcome{0, commandEndingSignal != 0 ? 0 : commandExitStatus, commandEndingSignal};
}

std::vector<std::string> FakeSystem::environment() {
  return environmentEntries;
}

bool FakeSystem::isExecutableFile(const std::string& path) {
  const std::shared_ptr<FakeFile> file = find(path);
  return file && !file->directory && file->executable;
}

std::optional<std::string> FakeSystem::programFolder() {
  return runningProgramFolder;
}

void FakeSystem::pause(int milliseconds) {
  ++pauses;
  totalPauseMilliseconds += milliseconds;
}

// Returns to its caller, unlike a real exit, so code after the call still runs in a test.
void FakeSystem::exitProcess(int code) {
  exited = true;
  exitCode = code;
}

// The link walk and the lock of a board folder.

// The absolute, normalised path of `part` in the folder `base`.
std::string FakeSystem::pathIn(const std::string& base, const std::string& part) {
  std::vector<std::string> done;
  for (const std::string& piece :
       componentsOf(!part.empty() && part.front() == '/' ? part : base + "/" + part)) {
    if (piece == ".") continue;
    if (piece == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(piece);
  }
  return joined(done);
}

// Looks up the whole path as one key. A link in the middle of it is not followed and ends in
// -ENOENT, so links must be resolved before or walked part by part. The mode is ignored: describe
// derives the permissions.
int FakeSystem::openAt(int folder, const std::string& part, int flags, mode_t) {
  std::string base = currentDirectory_;
  if (folder != AT_FDCWD) {
    const auto found = descriptors_.find(folder);
    if (found == descriptors_.end()) return -EBADF;
    if (!found->second.file || !found->second.file->directory) return -ENOTDIR;
    base = found->second.path;
  }
  const std::string path = pathIn(base, part);
  const bool look = (flags & O_PATH) != 0;
  if (!look) {
    if (const Fault* fault = nextFault(Call::open)) return -fault->error;
    // Runs before the maps are searched, so a link or file the test puts there now is what this
    // open meets.
    if (onFileOpen) onFileOpen(path);
  }
  const int access = flags & O_ACCMODE;
  const bool writing = !look && access != O_RDONLY;
  Descriptor opened;
  opened.path = path;
  opened.lookOnly = look;
  if (const auto link = symbolicLinks_.find(path); link != symbolicLinks_.end()) {
    // The walk follows links itself: every open of one asks not to follow it.
    if (!look || (flags & O_NOFOLLOW) == 0 || (flags & O_DIRECTORY) != 0) return -ELOOP;
    opened.link = link->second;
  } else if (const auto found = files_.find(path); found != files_.end()) {
    const std::shared_ptr<FakeFile>& file = found->second;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return -EEXIST;
    if ((flags & O_DIRECTORY) != 0 && !file->directory) return -ENOTDIR;
    if (file->directory && writing) return -EISDIR;
    // Tested before the truncation below, so a refused open leaves the bytes untouched.
    if (file->readOnly && writing) return -EACCES;
    if ((flags & O_TRUNC) != 0 && writing) file->bytes.clear();
    opened.file = file;
  } else {
    if (look || (flags & O_CREAT) == 0) return -ENOENT;
    // Unlike addFile, an open makes no missing folders: creating "/board/a/b" needs the folder
    // "/board/a".
    const auto holder = files_.find(pathIn(path, ".."));
    if (holder == files_.end() || !holder->second->directory) return -ENOENT;
    opened.file = std::make_shared<FakeFile>(FakeFile{"", false, nextInode_++, false, false});
    files_[path] = opened.file;
  }
  opened.readable = !look && access != O_WRONLY;
  opened.writable = writing;
  opened.append = !look && (flags & O_APPEND) != 0;
  // Taken once nothing can fail any more, so a failed open uses up no descriptor.
  const int fd = freeDescriptor(look);
  descriptors_[fd] = std::move(opened);
  return fd;
}

int FakeSystem::readLink(int link, std::string& target) {
  const auto found = descriptors_.find(link);
  if (found == descriptors_.end()) return -EBADF;
  if (!found->second.link) return -EINVAL;
  target = found->second.link->target;
  return 0;
}

uid_t FakeSystem::effectiveUser() {
  return fakeUser;
}

int FakeSystem::lockFolder(int folder, int& holder) {
  holder = 0;
  const auto found = descriptors_.find(folder);
  if (found == descriptors_.end()) return -EBADF;
  // Locks go by path, and the path is copied, so the lock outlasts the folder's descriptor. Locks
  // this process already holds do not conflict: a second lock on the same folder gets the next
  // number, and the folder stays held until both are released.
  const std::string& path = found->second.path;
  if (const auto other = foldersLockedElsewhere.find(path); other != foldersLockedElsewhere.end()) {
    holder = other->second;
    return -EAGAIN;
  }
  int lock = lockDescriptorBase;
  while (folderLocks_.count(lock) != 0) ++lock;
  folderLocks_[lock] = path;
  return lock;
}

void FakeSystem::unlockFolder(int lock) {
  folderLocks_.erase(lock);
}

std::set<std::string> FakeSystem::heldFolderLocks() const {
  std::set<std::string> held;
  for (const auto& [lock, path] : folderLocks_) held.insert(path);
  return held;
}

// The external command's processes.

std::size_t FakeSystem::ownSessionProcesses(std::span<ListedProcess> into) {
  // The list is cut to the room given: five processes and room for three give the first three and
  // the count 3.
  const std::size_t count = std::min(into.size(), sessionProcesses.size());
  std::copy_n(sessionProcesses.begin(), count, into.begin());
  return count;
}

int FakeSystem::sendSignal(pid_t process, int signal) {
  // Recorded first, so the callback finds the signal in the list. The session list is not changed
  // here; a process ends only if the callback makes it so.
  signalsSent.push_back(SentSignal{process, signal});
  if (onSignalSent) onSignalSent(process, signal);
  return 0;
}

}  // namespace kb
