// The program's way in and way out: startProgram sets up the run-time base and runs the lister's
// first statement; endProgram is the normal end. Both lead to the end sequence.
#pragma once

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"
#include "runtime/program/run_outcome.h"

namespace kb {

// Sets up the run-time base, runs `firstStatement` (the lister's run sequence) and ends the
// program: by endProgram, or by the error stop when a run-time error is raised, with the run's
// exit status (run_outcome.h); `commandWords` are what a failed command is told with. Returns 0
// only where the system in force does not end the process. Can be called again in the same
// process: each call starts from a clean state and leaves no handler behind.
int startProgram(void (*firstStatement)(), const CommandWords& commandWords = {});

// The normal end: the end sequence with no current error. Does not return.
[[noreturn]] void endProgram(CallSite site = CallSite::here());

}  // namespace kb
