// The floating-point setting of the run: the environment found at start is kept, the run's
// setting (round to nearest; invalid operation, division by zero and overflow trap) is made at
// start and again at every error stop, and the environment found is put back at the end.
#pragma once

namespace kb {

void startFloatingPoint();
void setFloatingPointForRun();
void stopFloatingPoint();
// The record as at program start: the environment saved at start put back first, if one is
// (resetRunTimeRecords).
void resetFloatRecord();

}  // namespace kb
