/*
 * Turns a failing device or an arithmetic fault into a run-time error. The mappings only choose a
 * code; onDeviceError and onFloatFault hand that code to raiseRunTimeError and so do not return.
 * Floating-point traps go through floatFaultCode, so a trap and a reported fault of the same sort
 * give the same error.
 */
#include "runtime/device_error.h"

#include <signal.h>

namespace kb {

RunTimeError deviceErrorCode(DeviceErrorKind kind, DeviceClass device) {
  const bool disk = device == DeviceClass::disk;
  switch (kind) {
    case DeviceErrorKind::sharingViolation:
    case DeviceErrorKind::lockViolation:
    case DeviceErrorKind::writeProtected:
      return error::permissionDenied;
    case DeviceErrorKind::unknownUnit:
      return error::deviceUnavailable;
    case DeviceErrorKind::outOfPaper:
      return error::outOfPaper;
    case DeviceErrorKind::writeFault:
      return error::deviceFault;
    case DeviceErrorKind::notReady:
      // This kind and unknownMedia alone depend on the device class.
      return disk ? error::diskNotReady : error::deviceTimeout;
    case DeviceErrorKind::unknownMedia:
      return disk ? error::diskMediaError : error::deviceIoError;
    case DeviceErrorKind::other:
      // With no default label, a compiler that checks enum switches can point out a kind added
      // later.
      break;
  }
  return error::deviceIoError;
}

void onDeviceError(DeviceErrorKind kind, DeviceClass device) {
  raiseRunTimeError(deviceErrorCode(kind, device));
}

RunTimeError floatFaultCode(FloatFault fault) {
  switch (fault) {
    case FloatFault::invalidOperation:
    case FloatFault::overflow:
      return error::overflow;
    case FloatFault::divisionByZero:
      return error::divisionByZero;
    case FloatFault::internal:
      break;
  }
  return error::illegalFunctionCall;
}

void onFloatFault(FloatFault fault) {
  raiseRunTimeError(floatFaultCode(fault));
}

RunTimeError arithmeticTrapCode(int signalCode, bool insideRunTimeOperation) {
  switch (signalCode) {
    case FPE_INTDIV:
      return error::divisionByZero;
    case FPE_INTOVF:
      return insideRunTimeOperation ? error::illegalFunctionCall : error::overflow;
    case FPE_FLTDIV:
      return floatFaultCode(FloatFault::divisionByZero);
    case FPE_FLTOVF:
      return floatFaultCode(FloatFault::overflow);
    case FPE_FLTINV:
      return floatFaultCode(FloatFault::invalidOperation);
    default:
      // The remaining si_code values, such as FPE_FLTUND or FPE_FLTRES, end here and give
      // illegalFunctionCall.
      return floatFaultCode(FloatFault::internal);
  }
}

}  // namespace kb
