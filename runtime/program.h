// Start-up, the normal end, and the end sequence that both the normal end and the error stop run.
#pragma once

#include "runtime/call_site.h"
#include "runtime/errors.h"
#include "runtime/signals.h"

namespace kb {

// Sets up the run-time base, runs `firstStatement` (the lister's run sequence) and ends the
// program: by endProgram, or by the error stop when a run-time error is raised. Returns the exit
// code (always 0) only where the system in force does not end the process. Can be called again
// in the same process: each call starts from a clean state and leaves no handler behind.
int startProgram(void (*firstStatement)());

// The normal end: the end sequence with no current error. Does not return.
[[noreturn]] void endProgram(CallSite site = CallSite::here());

// The message code being reported; 0 while none is.
RunTimeError currentError();

// Milliseconds of the pause before the key prompt waits.
inline constexpr int keyPromptPauseMilliseconds = 150;

}  // namespace kb
