#include "runtime/errors/held_output.h"

namespace kb {
namespace {

// The run-time base's record of who holds output back: none until a channel gathers.
HeldOutputWriter heldOutputWriter = nullptr;

}  // namespace

void nameHeldOutputWriter(HeldOutputWriter writer) {
  heldOutputWriter = writer;
}

void writeHeldOutput() {
  if (heldOutputWriter != nullptr) heldOutputWriter();
}

}  // namespace kb
