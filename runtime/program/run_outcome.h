// The run's outcome as a script that runs the program is told it: the exit status, and the
// lines on standard error, written after the console is given back, that say what the report
// line and the screen do not (a command that failed, a file read whose lines end in LF alone).
#pragma once

#include <string>
#include <string_view>

#include "runtime/errors/errors.h"
#include "runtime/system/system.h"

namespace kb {

// The name the lines on standard error begin with, as a GNU program's do.
inline constexpr std::string_view diagnosticName = "kb-ud";

// What the program's external command is to the operator: its name in the line of a failed
// command, and what the run's files are like after it failed (said after a normal end only).
struct CommandWords {
  std::string_view name = "the command";
  std::string_view afterFailure;
};

// Puts the record back as at start: no command run, the words the default ones
// (resetRunTimeRecords).
void resetRunOutcome();

// The words of the program's command for the rest of the run (startProgram).
void setCommandWords(const CommandWords& words);

// Notes how a command that was started has ended; the first one that failed (an exit status
// other than 0, or a signal) is kept for the line on standard error.
void noteCommandEnd(std::string_view command, const SpawnOutcome& outcome);

// The exit status of a run that ended with `error` (0: the normal end): the error's number; after
// the normal end 1 when a command failed or a file read ends its lines with LF alone, else 0. A
// code that is no plain number (a fault of the run-time base itself) gives 1.
int exitStatusOf(RunTimeError error);

// The lines for standard error of a run that ended with `error`, each ended by LF: the failed
// command's, then the LF-only file's. Empty when there is nothing to tell.
std::string outcomeLines(RunTimeError error);

}  // namespace kb
