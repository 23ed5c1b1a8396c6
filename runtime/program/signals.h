// The signals the run-time base takes over for the run, and the dispositions it found at start.
#pragma once

#include <vector>

#include "runtime/errors/errors.h"

namespace kb {

// Runs the error stop for an arithmetic trap. It must not return to the faulting code.
using ArithmeticTrapStop = void (*)(RunTimeError code, CodeLocation location);

// Saves the dispositions found at start and takes over for the run: SIGINT (break checking
// off), SIGPIPE and SIGXFSZ ignored; SIGFPE to `trapStop`; SIGTERM, SIGHUP, SIGQUIT and every
// other signal that would end the process and can be caught (unless ignored at start) to a
// handler that gives the terminal back and then ends the process by the same signal; SIGTSTP
// (unless ignored at start) to a handler that gives the terminal back and stops, and SIGCONT to
// one that takes it again.
void takeOverSignals(ArithmeticTrapStop trapStop);

// Notes the external command's process while it runs (0: none runs), for the SIGTERM and
// SIGHUP that are sent on to it. Safe to call with signals arriving.
void noteRunningCommand(int processId);
// The process noted, 0 when none.
int runningCommand();

// Puts back every disposition that takeOverSignals saved; nothing when none are saved.
void restoreSignals();

// The signals the external command's child gets with their default disposition: SIGINT and
// SIGQUIT when they were default at start (now, when the signals were never taken over), and
// SIGPIPE and SIGXFSZ always.
std::vector<int> signalsDefaultAtStart();

}  // namespace kb
