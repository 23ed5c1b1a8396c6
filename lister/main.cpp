// kb-ud: lists the uploads and downloads of a board's callers log, grouped by caller. It is run
// in the board's folder and reads no arguments.
#include "lister/run_sequence.h"
#include "runtime/program.h"

int main() {
  return kb::startProgram(kb::runSequence);
}
