#include "runtime/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cfenv>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/error_report.h"
#include "runtime/system.h"
#include "runtime/text.h"
#include "runtime/text_file.h"

namespace kb {
namespace {

// What endProgram carries to the top of startProgram: the normal end's call site.
struct NormalEnd {
  CallSite site;
};

// The faults that the arithmetic traps on while the program runs.
constexpr int unmaskedFloatFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// An error in the end sequence starts it again; each round can only fail on a file still bound,
// so more rounds than file numbers would mean closeAll never releases the failing one.
constexpr int maxEndRounds = lastFileNumber + 1;

// The run-time base's record of the run in progress.
struct ProgramRecord {
  RunTimeError currentError = 0;
  std::optional<CodeLocation> reportedLocation;
  bool keyPromptShown = false;
  fenv_t floatAtStart{};
  bool floatSaved = false;
};

ProgramRecord program;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = os().write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A standard handle closed at start is opened on /dev/null, so no file of the program takes it.
void openMissingStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat status {};
    if (os().fileStatus(fd, status) == -EBADF) os().open("/dev/null", O_RDWR, 0);
  }
}

void setFloatingPointForRun() {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  feenableexcept(unmaskedFloatFaults);
}

void startFloatingPoint() {
  program.floatSaved = std::fegetenv(&program.floatAtStart) == 0;
  setFloatingPointForRun();
}

void stopFloatingPoint() {
  fedisableexcept(FE_ALL_EXCEPT);
  if (program.floatSaved) std::fesetenv(&program.floatAtStart);
  program.floatSaved = false;
}

// The value of the first entry that begins exactly "NO87=", from its first non-blank byte, is
// shown before anything else.
void echoNo87() {
  constexpr std::string_view name = "NO87=";
  for (const std::string& entry : os().environment()) {
    if (!std::string_view(entry).starts_with(name)) continue;
    const std::string_view value = std::string_view(entry).substr(name.size());
    const std::size_t first = value.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      std::string line(value.substr(first));
      line += "\r\n";
      writeAll(1, line);
    }
    return;
  }
}

bool keyPromptDue() {
  return !program.keyPromptShown && program.currentError != 0 &&
         program.currentError < firstStartUpCode && standardInputIsConsole() &&
         standardOutputIsConsole();
}

// Waits for one byte from standard input with echo and line editing off. An end of input or a
// failed read ends the wait as a key would.
void waitForKey() {
  termios before{};
  const bool haveModes = os().terminalModes(0, before);
  if (haveModes) {
    termios raw = before;
    // Every key ends the wait: the keys that would send a signal or stop the output are keys
    // like any other here.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    noteKeyPromptModes(before);
    os().setTerminalModes(0, raw);
  }
  if (os().waitReadable(0, -1)) {
    char key = 0;
    os().read(0, &key, 1);
  }
  if (haveModes) {
    os().setTerminalModes(0, before);
    forgetKeyPromptModes();
  }
}

void showKeyPrompt() {
  program.keyPromptShown = true;
  writeConsoleOutput("\r\n");
  writeConsoleOutput(messageText(message::hitAnyKey));
  os().pause(keyPromptPauseMilliseconds);
  os().discardInput(0);
  waitForKey();
  writeConsoleOutput("\r\n");
}

// Closes the files, shows the key prompt after an error, gives the screen and the handlers back
// and ends the process. Only closeAll can raise.
void runEndSequence(CallSite site, bool closeFiles) {
  if (closeFiles) closeAll(site);
  if (keyPromptDue()) showKeyPrompt();
  if (consoleState().screenUsed) restoreConsole();
  restoreSignals();
  stopFloatingPoint();
  os().exitProcess(0);
}

// The error stop and the end sequence, again from its first step for every error raised on the
// way; every report names the location of the first.
int finishRun(std::optional<ErrorStop> stop, CallSite site) {
  for (int round = 0;; ++round) {
    if (stop) {
      program.currentError = stop->code;
      if (!program.reportedLocation) program.reportedLocation = stop->location;
      setFloatingPointForRun();
      writeErrorReport(program.currentError, *program.reportedLocation);
    }
    try {
      runEndSequence(site, round < maxEndRounds);
      return 0;
    } catch (const ErrorStop& again) {
      stop = again;
    }
  }
}

void stopOnArithmeticTrap(RunTimeError code, CodeLocation location) {
  finishRun(ErrorStop{code, location}, CallSite{});
}

}  // namespace

int startProgram(void (*firstStatement)()) {
  program = ProgramRecord{};
  openMissingStandardHandles();
  takeOverSignals(stopOnArithmeticTrap);
  std::optional<ErrorStop> stop;
  CallSite endSite;
  try {
    startFloatingPoint();
    echoNo87();
    initConsole();
    textStore::reset();
    firstStatement();
  } catch (const NormalEnd& end) {
    endSite = end.site;
  } catch (const ErrorStop& raised) {
    stop = raised;
  }
  return finishRun(stop, endSite);
}

void endProgram(CallSite site) {
  throw NormalEnd{site};
}

RunTimeError currentError() {
  return program.currentError;
}

}  // namespace kb
