// The device-error and floating-point rules: which run-time error a failing device or a fault
// of the arithmetic raises.
#pragma once

#include "runtime/errors.h"

namespace kb {

// What the system reports about a failing device.
enum class DeviceErrorKind {
  sharingViolation,
  lockViolation,
  writeProtected,
  unknownUnit,
  outOfPaper,
  writeFault,
  notReady,
  unknownMedia,
  other,
};

// A disk drive, or a device whose attribute word marks it as a block device, is a disk; every
// other device is a character device.
enum class DeviceClass { disk, character };

// The run-time error of the device-error rule: the first matching condition decides.
RunTimeError deviceErrorCode(DeviceErrorKind kind, DeviceClass device);

// Abandons the failing operation with the run-time error of the device-error rule.
[[noreturn]] void onDeviceError(DeviceErrorKind kind, DeviceClass device);

// An unmasked fault of the floating-point arithmetic, or of the support's own workings.
enum class FloatFault { invalidOperation, overflow, divisionByZero, internal };

RunTimeError floatFaultCode(FloatFault fault);

[[noreturn]] void onFloatFault(FloatFault fault);

// The run-time error of an arithmetic trap, from the signal's si_code. An integer overflow
// trap inside a run-time operation is the run-time base's own fault.
RunTimeError arithmeticTrapCode(int signalCode, bool insideRunTimeOperation);

}  // namespace kb
