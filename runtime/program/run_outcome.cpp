#include "runtime/program/run_outcome.h"

#include <optional>

#include "runtime/files/line_end_look.h"

namespace kb {
namespace {

// A command that was started and failed: its text and how it ended.
struct FailedCommand {
  std::string command;
  SpawnOutcome outcome;
};

// The run-time base's record of what the run's end tells beyond the report.
struct RunOutcome {
  CommandWords words;
  std::optional<FailedCommand> failedCommand;
};

RunOutcome runOutcome;

bool failed(const SpawnOutcome& outcome) {
  return outcome.exitStatus != 0 || outcome.endingSignal != 0;
}

// The command as the operator would type it: the trailing blanks that the interpreter drops are
// left out.
std::string_view shownCommand(std::string_view command) {
  const std::size_t last = command.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : command.substr(0, last + 1);
}

std::string failedCommandLine(const FailedCommand& failure, bool normalEnd) {
  std::string line(diagnosticName);
  line += ": ";
  line += runOutcome.words.name;
  line += " \"";
  line += shownCommand(failure.command);
  line += "\" failed (the interpreter ";
  line += failure.outcome.endingSignal != 0
              ? "was ended by signal " + std::to_string(failure.outcome.endingSignal)
              : "ended with status " + std::to_string(failure.outcome.exitStatus);
  line += ")";
  // After an error stop the files are what the error left, not what the words describe.
  if (normalEnd && !runOutcome.words.afterFailure.empty()) {
    line += "; ";
    line += runOutcome.words.afterFailure;
  }
  line += "\n";
  return line;
}

std::string lfOnlyLine(const std::string& name) {
  std::string line(diagnosticName);
  line += ": " + name + " ends its lines with LF alone, and ";
  line += diagnosticName;
  line += " reads CR LF: convert it first, e.g. sed -i 's/\\r*$/\\r/' " + name + "\n";
  return line;
}

// Codes above this are message groups, not numbers an exit status can carry.
constexpr RunTimeError lastNumberedError = 255;

}  // namespace

void resetRunOutcome() {
  runOutcome = RunOutcome{};
}

void setCommandWords(const CommandWords& words) {
  runOutcome.words = words;
}

void noteCommandEnd(std::string_view command, const SpawnOutcome& outcome) {
  if (failed(outcome) && !runOutcome.failedCommand) {
    runOutcome.failedCommand = FailedCommand{std::string(command), outcome};
  }
}

int exitStatusOf(RunTimeError error) {
  if (error != 0) return error <= lastNumberedError ? error : 1;
  return runOutcome.failedCommand || !fileWithLfLineEnds().empty() ? 1 : 0;
}

std::string outcomeLines(RunTimeError error) {
  std::string lines;
  if (runOutcome.failedCommand) lines += failedCommandLine(*runOutcome.failedCommand, error == 0);
  if (!fileWithLfLineEnds().empty()) lines += lfOnlyLine(fileWithLfLineEnds());
  return lines;
}

}  // namespace kb
