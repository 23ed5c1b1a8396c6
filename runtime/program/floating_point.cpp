#include "runtime/program/floating_point.h"

#include <cfenv>

namespace kb {
namespace {

// The faults that the arithmetic traps on while the program runs.
constexpr int unmaskedFloatFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The run-time base's record of the environment found at start.
struct FloatRecord {
  fenv_t atStart{};
  bool saved = false;
};

FloatRecord floatRecord;

}  // namespace

void startFloatingPoint() {
  floatRecord.saved = std::fegetenv(&floatRecord.atStart) == 0;
  setFloatingPointForRun();
}

void setFloatingPointForRun() {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  feenableexcept(unmaskedFloatFaults);
}

void stopFloatingPoint() {
  fedisableexcept(FE_ALL_EXCEPT);
  if (floatRecord.saved) std::fesetenv(&floatRecord.atStart);
  floatRecord.saved = false;
}

void resetFloatRecord() {
  if (floatRecord.saved) stopFloatingPoint();
  floatRecord = FloatRecord{};
}

}  // namespace kb
