#include "runtime/program/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/console/terminal.h"
#include "runtime/errors/arithmetic_trap.h"
#include "runtime/errors/call_site.h"
#include "runtime/system/system.h"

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

// How many processes of the program's session are looked at for the command's tree: a terminal's
// session, a sort under an interpreter or two among them, holds far fewer.
constexpr std::size_t sessionProcessesFollowed = 1024;

// Sends `signal` to `command` and to every process that it has started, directly or through
// others, while they stay in the program's session (one that has made a session of its own has
// left the command). The session is listed before any process is signalled: once a process has
// ended, the processes it started are no longer listed as its own.
void signalCommandTree(pid_t command, int signal) {
  System& system = systemInForce();
  std::array<ListedProcess, sessionProcessesFollowed> session;
  const std::size_t listed = system.ownSessionProcesses(session);
  std::array<pid_t, sessionProcessesFollowed + 1> tree;
  std::size_t inTree = 0;
  tree[inTree++] = command;
  system.sendSignal(command, signal);
  // Each pass takes in the processes whose parent is in the tree already, so a tree listed in
  // any order is complete once a pass takes in none.
  std::array<bool, sessionProcessesFollowed> taken{};
  for (bool grown = true; grown;) {
    grown = false;
    for (std::size_t i = 0; i < listed; ++i) {
      if (taken[i] || session[i].id == command) continue;
      if (std::find(tree.begin(), tree.begin() + inTree, session[i].parent) ==
          tree.begin() + inTree) {
        continue;
      }
      taken[i] = true;
      tree[inTree++] = session[i].id;
      system.sendSignal(session[i].id, signal);
      grown = true;
    }
  }
}

// Gives the terminal back, then ends the process by `signal`. A SIGTERM or SIGHUP meant for
// the program ends the external command too, and whatever the command has started (the sort
// under its interpreter), which would otherwise go on alone.
void onTerminatingSignal(int signal) {
  const pid_t command = static_cast<pid_t>(signalRecord.commandProcess);
  if (command > 0 && (signal == SIGTERM || signal == SIGHUP)) signalCommandTree(command, signal);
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
