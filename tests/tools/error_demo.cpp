// A program that stops with a run-time error, for the error-stop tests. It clears the screen and
// opens a file that is not there; with an argument it stops another way instead:
//   divide    an integer division by zero in the program's own code
//   overflow  a single-precision overflow in the program's own code
//   end       the normal end
#include <string_view>

#include "runtime/console/console.h"
#include "runtime/files/text_file.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"

namespace {

void openMissingFile() {
  kb::clearScreen();
  kb::openForInput(1, kb::Text::constant("NO-SUCH.FIL"));
}

// The division by zero is the point of this case: the processor's trap must reach the error
// stop, so the sanitizers' own check is left out here.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divideByZero() {
  volatile int numerator = 7;
  volatile int zero = 0;
  volatile int quotient = numerator / zero;
  static_cast<void>(quotient);
  kb::endProgram();
}

void overflowSingle() {
  volatile float large = 3.0e38f;
  volatile float product = large * 10.0f;
  static_cast<void>(product);
  kb::endProgram();
}

void endNormally() {
  kb::clearScreen();
  kb::endProgram();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if (how == "divide") return kb::startProgram(divideByZero);
  if (how == "overflow") return kb::startProgram(overflowSingle);
  if (how == "end") return kb::startProgram(endNormally);
  return kb::startProgram(openMissingFile);
}
