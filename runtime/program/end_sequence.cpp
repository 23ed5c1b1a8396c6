#include "runtime/program/end_sequence.h"

#include "runtime/console/console.h"
#include "runtime/console/terminal.h"
#include "runtime/errors/held_output.h"
#include "runtime/files/text_file.h"
#include "runtime/program/error_report.h"
#include "runtime/program/error_words.h"
#include "runtime/program/floating_point.h"
#include "runtime/program/run_outcome.h"
#include "runtime/program/signals.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

constexpr int standardErrorHandle = 2;

// Milliseconds of the pause before the key prompt waits.
constexpr int keyPromptPauseMilliseconds = 150;

// An error in the end sequence starts it again; each round can only fail on a file still bound,
// so more rounds than file numbers would mean closeAll never releases the failing one.
constexpr int maxEndRounds = lastFileNumber + 1;

// The run-time base's record of how the run ends.
struct EndRecord {
  RunTimeError currentError = 0;
  std::optional<CodeLocation> reportedLocation;
  bool keyPromptShown = false;
};

EndRecord endRecord;

bool keyPromptDue() {
  return !endRecord.keyPromptShown && endRecord.currentError != 0 && standardInputIsConsole() &&
         standardOutputIsConsole();
}

void showKeyPrompt() {
  endRecord.keyPromptShown = true;
  writeConsoleOutput("\r\n");
  writeConsoleOutput(messageText(message::hitAnyKey));
  systemInForce().pause(keyPromptPauseMilliseconds);
  systemInForce().discardInput(0);
  waitForKey();
  writeConsoleOutput("\r\n");
}

// Closes the files, shows the key prompt after an error, gives the screen back, tells on
// standard error what the screen does not, gives the handlers back and ends the process with the
// run's status. Only closeAll can raise. The lines are written while a closed pipe still fails
// the write instead of ending the process, so the status is never lost.
void runEndSequence(CallSite site, bool closeFiles) {
  if (closeFiles) closeAll(site);
  if (keyPromptDue()) showKeyPrompt();
  if (consoleState().screenUsed) restoreConsole();
  writeErrorWords();
  writeAll(systemInForce(), standardErrorHandle, outcomeLines(endRecord.currentError));
  restoreSignals();
  stopFloatingPoint();
  systemInForce().exitProcess(exitStatusOf(endRecord.currentError));
}

}  // namespace

void resetEndRecord() {
  endRecord = EndRecord{};
}

int finishRun(std::optional<ErrorStop> stop, CallSite site) {
  // The report and the end come after what the files were given; a gathered block that fails
  // was met before whatever stopped the run, and is what stops it.
  try {
    writeHeldOutput();
  } catch (const ErrorStop& earlier) {
    stop = earlier;
  }
  for (int round = 0;; ++round) {
    if (stop) {
      endRecord.currentError = stop->code;
      if (!endRecord.reportedLocation) endRecord.reportedLocation = stop->location;
      setFloatingPointForRun();
      writeErrorReport(endRecord.currentError, *endRecord.reportedLocation);
    }
    try {
      runEndSequence(site, round < maxEndRounds);
      return 0;
    } catch (const ErrorStop& again) {
      stop = again;
    }
  }
}

RunTimeError currentError() {
  return endRecord.currentError;
}

}  // namespace kb
