#include "runtime/program/program.h"

#include <optional>

#include "runtime/console/console.h"
#include "runtime/program/end_sequence.h"
#include "runtime/program/floating_point.h"
#include "runtime/program/run_time_records.h"
#include "runtime/program/signals.h"
#include "runtime/program/start_up.h"

namespace kb {
namespace {

// What endProgram carries to the top of startProgram: the normal end's call site.
struct NormalEnd {
  CallSite site;
};

// An arithmetic trap cannot return to the faulting code: the error stop runs in its handler.
void stopOnArithmeticTrap(RunTimeError code, CodeLocation location) {
  finishRun(ErrorStop{code, location}, CallSite{});
}

}  // namespace

int startProgram(void (*firstStatement)(), const CommandWords& commandWords) {
  resetRunTimeRecords();
  setCommandWords(commandWords);
  openMissingStandardHandles();
  takeOverSignals(stopOnArithmeticTrap);
  std::optional<ErrorStop> stop;
  CallSite endSite;
  try {
    startFloatingPoint();
    echoNo87();
    initConsole();
    firstStatement();
  } catch (const NormalEnd& end) {
    endSite = end.site;
  } catch (const ErrorStop& raised) {
    stop = raised;
  }
  return finishRun(stop, endSite);
}

void endProgram(CallSite site) {
  throw NormalEnd{site};
}

}  // namespace kb
