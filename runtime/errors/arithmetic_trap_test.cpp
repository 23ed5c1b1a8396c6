/*
 * Checks arithmeticTrapCode against a table of expected numbers.
 */
#include "runtime/errors/arithmetic_trap.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace kb {
namespace {

TEST(ArithmeticTrap, CodeOfEachTrap) {
  struct TrapCase {
    int signalCode;
    bool inside;
    RunTimeError code;
  };
  // FPE_INTOVF changes with the flag, 6 outside and 5 inside; FPE_INTDIV gives 11 both ways, and
  // FPE_FLTSUB takes the default branch.
  const std::vector<TrapCase> traps{
      {FPE_INTDIV, false, 11}, {FPE_INTDIV, true, 11}, {FPE_FLTDIV, false, 11},
      {FPE_FLTOVF, false, 6},  {FPE_FLTINV, true, 6},  {FPE_INTOVF, false, 6},
      {FPE_INTOVF, true, 5},   {FPE_FLTSUB, false, 5},
  };
  for (const TrapCase& c : traps) {
    EXPECT_EQ(arithmeticTrapCode(c.signalCode, c.inside), c.code)
        << c.signalCode << " inside " << c.inside;
  }
}

}  // namespace
}  // namespace kb
