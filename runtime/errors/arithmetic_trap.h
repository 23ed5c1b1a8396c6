// The arithmetic traps: which run-time error a SIGFPE raises, from what the system says of it.
#pragma once

#include "runtime/errors/errors.h"

namespace kb {

// The run-time error of an arithmetic trap, from the signal's si_code: a division by zero
// raises 11, an invalid operation or an overflow 6, and any other fault of the floating-point
// arithmetic 5. An integer overflow trap inside a run-time operation is the run-time base's own
// fault (5), in the program's own code an overflow (6).
RunTimeError arithmeticTrapCode(int signalCode, bool insideRunTimeOperation);

}  // namespace kb
