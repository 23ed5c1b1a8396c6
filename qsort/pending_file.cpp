#include "qsort/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kb {
namespace {

// The path of the pending new file, where a signal handler can reach it. This is the
// program's only record that outlives a call; it is written only while the removal signals
// are blocked, so a handler never sees it half changed.
struct PendingRecord {
  char path[PATH_MAX + 16];
  volatile sig_atomic_t armed;
};
PendingRecord pendingRecord{};

// The signals that end the sort from a terminal or a supervisor; SIGQUIT too, since the lister
// hands the keyboard's quit key to the sort with its default action; and SIGBUS, which a file
// cut short by another program while it is mapped for the sort raises.
constexpr int removalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS};

extern "C" void removePendingAndEnd(int signalNumber) {
  if (pendingRecord.armed) unlink(pendingRecord.path);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// Blocks the removal signals for its lifetime.
class RemovalSignalsBlocked {
 public:
  RemovalSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signalNumber : removalSignals) sigaddset(&blocked, signalNumber);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~RemovalSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  RemovalSignalsBlocked(const RemovalSignalsBlocked&) = delete;
  RemovalSignalsBlocked& operator=(const RemovalSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void removePendingFileOnSignals() {
  for (int signalNumber : removalSignals) {
    struct sigaction current {};
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = removePendingAndEnd;
    sigemptyset(&removal.sa_mask);
    for (int other : removalSignals) sigaddset(&removal.sa_mask, other);
    sigaction(signalNumber, &removal, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

PendingFile::~PendingFile() {
  const int savedErrno = errno;
  if (descriptor_ >= 0) close(descriptor_);
  if (exists_) {
    const RemovalSignalsBlocked blocked;
    unlink(pendingRecord.path);
    pendingRecord.armed = 0;
  }
  errno = savedErrno;
}

bool PendingFile::create(const std::string& directory, const std::string& name) {
  const std::string pattern = directory + "/." + name + ".XXXXXX";
  if (pattern.size() >= sizeof pendingRecord.path) {
    errno = ENAMETOOLONG;
    return false;
  }
  const RemovalSignalsBlocked blocked;
  std::memcpy(pendingRecord.path, pattern.c_str(), pattern.size() + 1);
  descriptor_ = mkostemp(pendingRecord.path, O_CLOEXEC);
  if (descriptor_ < 0) return false;
  exists_ = true;
  pendingRecord.armed = 1;
  return true;
}

bool PendingFile::takeOwnerAndMode(const struct stat& status) {
  // The owner first: a change of owner takes the set-user-ID and set-group-ID bits away.
  if (fchown(descriptor_, status.st_uid, status.st_gid) != 0) {
    if (errno != EPERM) return false;
    // Another user's file: the group alone may still be one of this user's.
    if (fchown(descriptor_, static_cast<uid_t>(-1), status.st_gid) != 0 && errno != EPERM) {
      return false;
    }
  }
  return fchmod(descriptor_, status.st_mode & 07777) == 0;
}

bool PendingFile::replace(const std::string& target) {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (close(descriptor) != 0) return false;
  const RemovalSignalsBlocked blocked;
  if (rename(pendingRecord.path, target.c_str()) != 0) return false;
  exists_ = false;
  pendingRecord.armed = 0;
  return true;
}

}  // namespace kb
