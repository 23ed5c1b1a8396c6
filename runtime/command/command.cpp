#include "runtime/command/command.h"

#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command/command_path.h"
#include "runtime/console/console.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/held_output.h"
#include "runtime/files/file_errors.h"
#include "runtime/program/run_outcome.h"
#include "runtime/program/signals.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

constexpr std::string_view interpreterEntry = "COMSPEC=";
constexpr const char* standardInterpreter = "/bin/sh";

// The first entry that begins exactly "COMSPEC=" names the interpreter, even with an empty
// rest; without one the standard shell runs the command.
std::string interpreterPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(interpreterEntry)) return entry.substr(interpreterEntry.size());
  }
  return standardInterpreter;
}

std::vector<std::string> interpreterArguments(const std::string& interpreter,
                                              std::string_view command) {
  if (command.empty()) return {interpreter};
  return {interpreter, "-c", std::string(command)};
}

// While the program waits for the command, a quit from the keyboard is meant for the command
// alone (the program already ignores the interrupt key while it runs).
class QuitIgnored {
 public:
  QuitIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGQUIT, &ignore, &previous_) == 0;
  }
  ~QuitIgnored() {
    if (saved_) ::sigaction(SIGQUIT, &previous_, nullptr);
  }
  QuitIgnored(const QuitIgnored&) = delete;
  QuitIgnored& operator=(const QuitIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool saved_ = false;
};

// Raises the error of a command that did not start (`started` is the start's errno; nothing
// when it is 0): 7 when memory or processes ran short, else 5. The errno is noted with the
// interpreter's name as the run gave it, for the line in words.
void raiseIfNotStarted(int started, const std::string& interpreter) {
  if (started == 0) return;
  const RunTimeError code =
      started == ENOMEM || started == EAGAIN ? error::outOfMemory : error::illegalFunctionCall;
  raiseRunTimeError(noteSystemRefusal(SystemRefusal{started, code, interpreter, {}}));
}

// Hands the screen and the quit key to the command, runs it, and takes both back whatever the
// start gave; returns the outcome. An interpreter that was not found fails to start as a missing
// file does.
SpawnOutcome runWithScreenHandedOver(const std::optional<std::string>& interpreter,
                                     const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     const std::vector<int>& signalsToDefault) {
  const QuitIgnored quitIgnored;
  suspendConsole();
  const SpawnOutcome outcome =
      interpreter ? systemInForce().spawnAndWait(*interpreter, arguments, environment,
                                                 signalsToDefault, noteRunningCommand)
                  : SpawnOutcome{ENOENT};
  resumeConsole();
  return outcome;
}

}  // namespace

void runCommand(const Text& command, CallSite site) {
  writeHeldOutput();  // the command may read what the files were given
  const StatementScope statement(site);
  if (command.size() > static_cast<std::size_t>(maxCommandLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  const std::vector<std::string> userEnvironment = systemInForce().environment();
  const std::string searchPath = commandSearchPath(userEnvironment);
  const std::vector<std::string> environment = withSearchPath(userEnvironment, searchPath);
  const std::string interpreter = interpreterPath(userEnvironment);
  const std::vector<std::string> arguments = interpreterArguments(interpreter, command.bytes());
  // The child gets the dispositions found at start, so a Ctrl-C stops the command, not the
  // program. Taken before the quit key is ignored for the wait.
  const std::vector<int> signalsToDefault = signalsDefaultAtStart();
  const SpawnOutcome outcome = runWithScreenHandedOver(programOnPath(interpreter, searchPath),
                                                       arguments, environment, signalsToDefault);
  raiseIfNotStarted(outcome.startError, interpreter);
  // How it ended changes nothing in the run; the operator is told after it.
  noteCommandEnd(command.bytes(), outcome);
}

}  // namespace kb
