/*
 * Maps the si_code of a SIGFPE to a run-time error number, keeping no state and raising nothing,
 * which is left to the caller.
 */
#include "runtime/errors/arithmetic_trap.h"

#include <signal.h>

namespace kb {

RunTimeError arithmeticTrapCode(int signalCode, bool insideRunTimeOperation) {
  switch (signalCode) {
    case FPE_INTDIV:
    case FPE_FLTDIV:
      return error::divisionByZero;
    case FPE_INTOVF:
      return insideRunTimeOperation ? error::illegalFunctionCall : error::overflow;
    case FPE_FLTOVF:
    case FPE_FLTINV:
      return error::overflow;
    default:
      return error::illegalFunctionCall;
  }
}

}  // namespace kb
