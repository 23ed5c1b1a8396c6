// The start-up steps of the run-time base that stand on their own: the standard handles made
// safe and the NO87 echo. startProgram (program.h) runs them in order.
#pragma once

namespace kb {

// A standard handle closed at start is opened on /dev/null, so no file of the program takes it.
void openMissingStandardHandles();

// The value of the first environment entry that begins exactly "NO87=", from its first
// non-blank byte, is written to standard output with a line end; nothing when it is blank.
void echoNo87();

}  // namespace kb
