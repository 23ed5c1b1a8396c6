#include "qsort/pending_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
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
  // Set by the first thread that reports the changed file: both sort threads may fault on the
  // same cut at once, and the message is given once.
  std::atomic<bool> changeReported;
};
static_assert(std::atomic<bool>::is_always_lock_free);  // set in a signal handler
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

// The signal raised again waits until the handler returns, blocked while it runs.
extern "C" void removePendingAndEnd(int signalNumber) {
  removePending();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// A SIGBUS that the system raised: a mapped page of the file could not be read, the file was
// cut short under the sort. One that a process sent (a code of zero or below) ends the program
// as any other signal does.
extern "C" void reportChangedAndEnd(int signalNumber, siginfo_t* info, void*) {
  if (info == nullptr || info->si_code <= 0) {
    removePendingAndEnd(signalNumber);
    return;
  }
  if (pendingRecord.changeReported.exchange(true)) {
    for (;;) pause();  // the first thread's _exit ends this one too
  }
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
    if (signalNumber == SIGBUS) {
      removal.sa_sigaction = reportChangedAndEnd;
      removal.sa_flags = SA_SIGINFO;
    } else {
      removal.sa_handler = removePendingAndEnd;
    }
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
  if (descriptor_ >= 0) calls_.close(descriptor_);
  if (named_) {
    const RemovalSignalsBlocked blocked;
    removePending();
    pendingRecord.armed = 0;
  }
  errno = savedErrno;
}

namespace {

// The new name keeps as much of the file's name as a name may hold beside the suffix.
std::string hiddenName(const std::string& name, unsigned attempt) {
  constexpr std::size_t suffixBytes = 8;  // ".XXXXXX" and the leading "."
  return "." + name.substr(0, NAME_MAX - suffixBytes) + "." + uniqueSuffix(attempt);
}

// The errors of an O_TMPFILE open on a file system that makes no unnamed files.
bool makesNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// The errors of an exchange of names on a file system that cannot exchange them.
bool exchangesNoNames(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

void noteHiddenName(int folder, const std::string& name) {
  assert(name.size() < sizeof pendingRecord.name);
  pendingRecord.folder = folder;
  std::memcpy(pendingRecord.name, name.c_str(), name.size() + 1);
  pendingRecord.armed = 1;
}

}  // namespace

bool PendingFile::create(int folder, const std::string& name) {
  assert(descriptor_ < 0 && !named_);  // one new file at a time
  folder_ = folder;
  name_ = name;
  descriptor_ = calls_.openAt(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor_ >= 0) return true;
  if (!makesNoUnnamedFiles(errno)) return false;
  // Blocked until the file made under a hidden name is noted for the removal on a signal.
  const RemovalSignalsBlocked blocked;
  return takeHiddenName([this](const char* candidate) {
    descriptor_ = calls_.openAt(folder_, candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return descriptor_ < 0 ? -1 : 0;
  });
}

bool PendingFile::takeHiddenName(const std::function<int(const char*)>& give) {
  for (unsigned attempt = 0;; ++attempt) {
    const std::string candidate = hiddenName(name_, attempt);
    if (give(candidate.c_str()) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return false;
    }
    noteHiddenName(folder_, candidate);
    named_ = true;
    return true;
  }
}

PendingFile::Replaced PendingFile::replace(const std::string& target,
                                           const std::function<bool()>& unchanged) {
  assert(descriptor_ >= 0);
  const RemovalSignalsBlocked blocked;
  const auto link = [this](const char* candidate) {
    return calls_.linkOpenFile(descriptor_, folder_, candidate);
  };
  if (!named_ && !takeHiddenName(link)) return Replaced::failed;
  const char* const hidden = pendingRecord.name;
  if (calls_.exchangeAt(folder_, hidden, target.c_str()) == 0) {
    // The hidden name now holds the old file.
    if (unchanged()) {
      calls_.unlinkAt(folder_, hidden);
      pendingRecord.armed = 0;
      named_ = false;
      return Replaced::replaced;
    }
    // Put back, the hidden name holds the new file again and goes with it. Should the names
    // have been moved meanwhile, neither is removed: the changed file is kept under one.
    if (calls_.exchangeAt(folder_, hidden, target.c_str()) != 0) {
      pendingRecord.armed = 0;
      named_ = false;
    }
    return Replaced::changed;
  }
  if (!exchangesNoNames(errno)) return Replaced::failed;
  if (calls_.renameAt(folder_, hidden, target.c_str()) != 0) return Replaced::failed;
  pendingRecord.armed = 0;
  named_ = false;
  return unchanged() ? Replaced::replaced : Replaced::changed;
}

}  // namespace kb
