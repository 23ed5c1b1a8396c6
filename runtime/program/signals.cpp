#include "runtime/program/signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/console/terminal.h"
#include "runtime/errors/arithmetic_trap.h"
#include "runtime/errors/call_site.h"

// The start of the program's loaded image, as the linker places it.
extern "C" const char __executable_start[];

namespace kb {
namespace {

// Every signal whose disposition the run changes, in the order of `SignalRecord::atStart`
// (SIGINT first).
constexpr std::array takenOverSignals{SIGINT,  SIGPIPE, SIGXFSZ, SIGFPE,  SIGTERM, SIGHUP,
                                      SIGQUIT, SIGSEGV, SIGBUS,  SIGILL,  SIGABRT, SIGSYS,
                                      SIGXCPU, SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT};

// Signals that end the process after the terminal is given back: the signals that would end it
// and can be caught, but SIGINT (break checking is off), SIGPIPE and SIGXFSZ (ignored, so a
// write to a closed pipe or past the file-size limit fails and is reported as such). The timer
// signals and SIGTRAP are left to whoever set a timer or a breakpoint in the process (the
// program sets none): a profiler, a debugger or a fuzzing driver relies on them.
constexpr std::array terminatingSignals{SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGILL,
                                        SIGABRT, SIGSYS, SIGXCPU, SIGUSR1, SIGUSR2};

constexpr std::size_t indexOf(int signal) {
  for (std::size_t i = 0; i < takenOverSignals.size(); ++i) {
    if (takenOverSignals[i] == signal) return i;
  }
  return takenOverSignals.size();
}

// The run-time base's record of the signals it took over.
struct SignalRecord {
  bool takenOver = false;
  std::array<struct sigaction, takenOverSignals.size()> atStart{};
  bool quitDefaultAtStart = true;
  bool interruptDefaultAtStart = true;
  ArithmeticTrapStop trapStop = nullptr;
  struct sigaction stopAction {};  // the handler of SIGTSTP, installed again after each stop
  // The external command's process while it runs (0 when none), for a SIGTERM or SIGHUP to
  // be sent on to it.
  volatile sig_atomic_t commandProcess = 0;
};

SignalRecord signalRecord;

bool isDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

bool isIgnored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

bool currentlyDefault(int signal) {
  struct sigaction action {};
  return sigaction(signal, nullptr, &action) != 0 || isDefault(action);
}

// The location of a trap in the program's own code: its offset in the loaded image.
CodeLocation trapLocation(const void* address) {
  CodeLocation location = locationOf(CallSite{});
  const auto distance = reinterpret_cast<std::uintptr_t>(address) -
                        reinterpret_cast<std::uintptr_t>(__executable_start);
  location.offset = static_cast<std::uint16_t>(distance);
  return location;
}

// Raises `signal` again with its default disposition, as if it had never been caught.
void raiseWithDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// How far down, and how many processes at each step, the processes a command has started are
// followed: a sort under an interpreter or two lies well within both.
constexpr int commandTreeDepth = 16;
constexpr std::size_t childrenFollowed = 64;

// Appends the decimal digits of `value` to `out`; returns the new end. Safe in a handler.
char* appendNumber(char* out, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* appendText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

struct ChildList {
  std::array<pid_t, childrenFollowed> ids{};
  std::size_t count = 0;
};

// Adds the processes that the thread `thread` of `process` has started, as the system lists
// them (ids separated by spaces).
void addChildrenOfThread(long process, long thread, ChildList& children) {
  char path[96];
  char* end = appendText(path, "/proc/");
  end = appendNumber(end, process);
  end = appendText(end, "/task/");
  end = appendNumber(end, thread);
  end = appendText(end, "/children");
  *end = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char bytes[512];
  long id = 0;
  bool inNumber = false;
  for (;;) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] >= '0' && bytes[i] <= '9') {
        id = id * 10 + (bytes[i] - '0');
        inNumber = true;
      } else if (inNumber) {
        if (children.count < children.ids.size()) {
          children.ids[children.count++] = static_cast<pid_t>(id);
        }
        id = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber && children.count < children.ids.size()) {
    children.ids[children.count++] = static_cast<pid_t>(id);
  }
  ::close(fd);
}

// The processes that `process` has started, from every thread of it. Read with the system's
// calls alone, so that a signal handler may ask.
ChildList childrenOf(pid_t process) {
  ChildList children;
  char path[64];
  char* end = appendText(path, "/proc/");
  end = appendNumber(end, process);
  end = appendText(end, "/task");
  *end = '\0';
  const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return children;
  alignas(8) char entries[1024];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + offsetof(dirent64, d_reclen), sizeof length);
      const char* name = entries + at + offsetof(dirent64, d_name);
      long thread = 0;
      for (; *name >= '0' && *name <= '9'; ++name) thread = thread * 10 + (*name - '0');
      if (*name == '\0' && thread > 0) addChildrenOfThread(process, thread, children);
      at += length;
    }
  }
  ::close(tasks);
  return children;
}

// Sends `signal` to `process` and to every process started from it that is still in the
// program's session `session` (one that has made a session of its own has left the command).
// Each one's children are noted before it is signalled: once it has ended they are no longer
// listed as its own.
void signalCommandTree(pid_t process, int signal, pid_t session, int depth) {
  const ChildList children = depth < commandTreeDepth ? childrenOf(process) : ChildList{};
  ::kill(process, signal);
  for (std::size_t i = 0; i < children.count; ++i) {
    if (::getsid(children.ids[i]) == session) {
      signalCommandTree(children.ids[i], signal, session, depth + 1);
    }
  }
}

// Gives the terminal back, then ends the process by `signal`. A SIGTERM or SIGHUP meant for
// the program ends the external command too, and whatever the command has started (the sort
// under its interpreter), which would otherwise go on alone.
void onTerminatingSignal(int signal) {
  const pid_t command = static_cast<pid_t>(signalRecord.commandProcess);
  if (command > 0 && (signal == SIGTERM || signal == SIGHUP)) {
    signalCommandTree(command, signal, ::getsid(0), 0);
  }
  emergencyRestoreTerminal();
  raiseWithDefault(signal);
}

bool continuePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// Gives the terminal back and stops, as a program that holds the screen does on Ctrl-Z.
// SIGTSTP and SIGCONT stay blocked while this runs (but for the stop itself), so no stop
// handler ever runs inside another and none is left waiting to stop the program again after a
// continue: however many stops and continues arrive, each stop is carried out once, and the
// continue that ends it is handled after this handler has returned.
void onStop(int) {
  const int savedErrno = errno;
  emergencyRestoreTerminal();
  struct sigaction stopByDefault {};
  stopByDefault.sa_handler = SIG_DFL;
  sigemptyset(&stopByDefault.sa_mask);
  sigaction(SIGTSTP, &stopByDefault, nullptr);
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, SIGTSTP);
  // A continue that came after the stop cancels it. Raised while blocked, the stop waits until
  // it is let through; a continue that arrives meanwhile cancels it too, as the system cancels
  // every stop pending at a continue.
  if (!continuePending()) {
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stopOnly, nullptr);
    sigprocmask(SIG_BLOCK, &stopOnly, nullptr);
  }
  sigaction(SIGTSTP, &signalRecord.stopAction, nullptr);
  // A stop that the system did not carry out (a process group without a shell to continue it)
  // brings no continue: the terminal is taken again here.
  if (!continuePending()) resumeTerminalAfterStop();
  errno = savedErrno;
}

// After a stop, or a continue of any kind: the terminal is taken again. Continued in the
// background (by bg, or by someone else's SIGCONT) while the key wait or the cursor query wants
// the terminal, the program stops again at taking the modes, so that the shell knows it as
// stopped and continues it at fg; otherwise it runs on in the background without drawing.
void onContinue(int) {
  const int savedErrno = errno;
  takeTerminalModesAgain();
  // The continue that ended a stop there is pending now, and its own run of this handler draws.
  if (!continuePending()) redrawTerminalAfterStop();
  errno = savedErrno;
}

// An arithmetic trap cannot be resumed: the error stop runs here and ends the process.
void onArithmeticTrap(int, siginfo_t* info, void*) {
  const CallSite site = currentStatement();
  const bool insideRunTimeOperation = site.file != nullptr;
  const RunTimeError code = arithmeticTrapCode(info->si_code, insideRunTimeOperation);
  const CodeLocation location =
      insideRunTimeOperation ? locationOf(site) : trapLocation(info->si_addr);
  if (signalRecord.trapStop != nullptr) signalRecord.trapStop(code, location);
  // A system that does not end the process has returned: the faulting statement still cannot
  // go on.
  std::_Exit(0);
}

void install(int signal, const struct sigaction& action) {
  sigaction(signal, &action, nullptr);
}

}  // namespace

void takeOverSignals(ArithmeticTrapStop trapStop) {
  if (signalRecord.takenOver) restoreSignals();
  for (std::size_t i = 0; i < takenOverSignals.size(); ++i) {
    sigaction(takenOverSignals[i], nullptr, &signalRecord.atStart[i]);
  }
  signalRecord.interruptDefaultAtStart = isDefault(signalRecord.atStart[indexOf(SIGINT)]);
  signalRecord.quitDefaultAtStart = isDefault(signalRecord.atStart[indexOf(SIGQUIT)]);
  signalRecord.trapStop = trapStop;
  signalRecord.takenOver = true;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  install(SIGINT, ignore);
  install(SIGPIPE, ignore);
  install(SIGXFSZ, ignore);

  struct sigaction trap {};
  trap.sa_sigaction = onArithmeticTrap;
  trap.sa_flags = SA_SIGINFO;
  sigemptyset(&trap.sa_mask);
  for (const int signal : terminatingSignals) sigaddset(&trap.sa_mask, signal);
  install(SIGFPE, trap);

  struct sigaction terminating {};
  terminating.sa_handler = onTerminatingSignal;
  sigemptyset(&terminating.sa_mask);
  for (const int signal : terminatingSignals) sigaddset(&terminating.sa_mask, signal);
  for (const int signal : terminatingSignals) {
    // A signal that was ignored at start (a detached or background run) stays ignored.
    if (isIgnored(signalRecord.atStart[indexOf(signal)])) continue;
    install(signal, terminating);
  }

  // A stop that was ignored at start (a run without job control) stays ignored.
  if (!isIgnored(signalRecord.atStart[indexOf(SIGTSTP)])) {
    // Each of the two handlers runs with both signals blocked: a stop never breaks into the
    // redraw of a continue, nor a continue into a stop.
    sigset_t stopAndContinue;
    sigemptyset(&stopAndContinue);
    sigaddset(&stopAndContinue, SIGTSTP);
    sigaddset(&stopAndContinue, SIGCONT);
    signalRecord.stopAction = {};
    signalRecord.stopAction.sa_handler = onStop;
    signalRecord.stopAction.sa_flags = SA_RESTART;
    signalRecord.stopAction.sa_mask = stopAndContinue;
    install(SIGTSTP, signalRecord.stopAction);
    struct sigaction resume {};
    resume.sa_handler = onContinue;
    resume.sa_flags = SA_RESTART;
    resume.sa_mask = stopAndContinue;
    install(SIGCONT, resume);
  }
}

void noteRunningCommand(int processId) {
  signalRecord.commandProcess = processId;
}

int runningCommand() {
  return static_cast<int>(signalRecord.commandProcess);
}

void restoreSignals() {
  if (!signalRecord.takenOver) return;
  for (std::size_t i = 0; i < takenOverSignals.size(); ++i) {
    install(takenOverSignals[i], signalRecord.atStart[i]);
  }
  signalRecord.takenOver = false;
  signalRecord.trapStop = nullptr;
}

std::vector<int> signalsDefaultAtStart() {
  const bool interruptDefault =
      signalRecord.takenOver ? signalRecord.interruptDefaultAtStart : currentlyDefault(SIGINT);
  const bool quitDefault =
      signalRecord.takenOver ? signalRecord.quitDefaultAtStart : currentlyDefault(SIGQUIT);
  std::vector<int> signals;
  if (interruptDefault) signals.push_back(SIGINT);
  if (quitDefault) signals.push_back(SIGQUIT);
  signals.push_back(SIGPIPE);
  signals.push_back(SIGXFSZ);
  return signals;
}

}  // namespace kb
