#include "qsort/pending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kb {
namespace {

// Where a signal handler finds the pending new file and the message for a changed file. This
// is the program's only record that outlives a call; the file's part is written only while the
// removal signals are blocked, so a handler never sees it half changed.
struct PendingRecord {
  int folder;
  char name[NAME_MAX + 1];
  volatile sig_atomic_t armed;
  char changedMessage[PATH_MAX + 64];
  std::size_t changedLength;
};
PendingRecord pendingRecord{};

// Every signal whose default action ends the program and that can be caught (the real-time
// signals are added where they are set up). SIGXFSZ is not among them: it is ignored, so that a
// write past the size limit fails and is reported.
constexpr int endingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                 SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                 SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

std::vector<int> removalSignals() {
  std::vector<int> signals(std::begin(endingSignals), std::end(endingSignals));
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    signals.push_back(signalNumber);
  }
  return signals;
}

sigset_t removalSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : removalSignals()) sigaddset(&set, signalNumber);
  return set;
}

void removePending() {
  if (pendingRecord.armed) unlinkat(pendingRecord.folder, pendingRecord.name, 0);
}

extern "C" void removePendingAndEnd(int signalNumber) {
  removePending();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A mapped page of the file could not be read: the file was cut short under the sort.
extern "C" void reportChangedAndEnd(int) {
  removePending();
  if (pendingRecord.changedLength > 0) {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, pendingRecord.changedMessage, pendingRecord.changedLength);
  }
  constexpr int sortFailed = 1;
  _exit(sortFailed);
}

// Blocks the removal signals for its lifetime.
class RemovalSignalsBlocked {
 public:
  RemovalSignalsBlocked() {
    const sigset_t blocked = removalSignalSet();
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~RemovalSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  RemovalSignalsBlocked(const RemovalSignalsBlocked&) = delete;
  RemovalSignalsBlocked& operator=(const RemovalSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Six letters for a new file's name, from the system's random source (or, failing that, the
// process and the attempt).
std::string uniqueSuffix(unsigned attempt) {
  constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u + attempt;
    for (unsigned char& byte : random) {
      byte = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      seed ^= seed >> 29;
    }
  }
  std::string suffix;
  for (const unsigned char byte : random) suffix += letters[byte % (sizeof letters - 1)];
  return suffix;
}

}  // namespace

void removePendingFileOnSignals() {
  const sigset_t during = removalSignalSet();
  for (const int signalNumber : removalSignals()) {
    struct sigaction current {};
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = signalNumber == SIGBUS ? reportChangedAndEnd : removePendingAndEnd;
    removal.sa_mask = during;
    sigaction(signalNumber, &removal, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

void setChangedMessage(const std::string& message) {
  const std::size_t length = std::min(message.size(), sizeof pendingRecord.changedMessage);
  const RemovalSignalsBlocked blocked;
  std::memcpy(pendingRecord.changedMessage, message.data(), length);
  pendingRecord.changedLength = length;
}

PendingFile::~PendingFile() {
  const int savedErrno = errno;
  if (descriptor_ >= 0) close(descriptor_);
  if (exists_) {
    const RemovalSignalsBlocked blocked;
    removePending();
    pendingRecord.armed = 0;
  }
  errno = savedErrno;
}

bool PendingFile::create(int folder, const std::string& name) {
  // The new name keeps as much of the file's name as a name may hold beside the suffix.
  constexpr std::size_t suffixBytes = 8;  // ".XXXXXX" and the leading "."
  const std::string kept = name.substr(0, NAME_MAX - suffixBytes);
  for (unsigned attempt = 0;; ++attempt) {
    const std::string candidate = "." + kept + "." + uniqueSuffix(attempt);
    const RemovalSignalsBlocked blocked;
    descriptor_ = openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor_ < 0 && errno == EEXIST && attempt < 100) continue;
    if (descriptor_ < 0) return false;
    pendingRecord.folder = folder;
    std::memcpy(pendingRecord.name, candidate.c_str(), candidate.size() + 1);
    pendingRecord.armed = 1;
    exists_ = true;
    return true;
  }
}

bool PendingFile::replace(const std::string& target) {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (close(descriptor) != 0) return false;
  const RemovalSignalsBlocked blocked;
  if (renameat(pendingRecord.folder, pendingRecord.name, pendingRecord.folder, target.c_str()) !=
      0) {
    return false;
  }
  exists_ = false;
  pendingRecord.armed = 0;
  return true;
}

}  // namespace kb
