/*
 * Turns CALLERS.LOG into UPDOWN.LIS by way of the file KBD, which one pass writes, an outside
 * command sorts and the other pass reads back under the same name. Both passes share one
 * WorkingValues and are handed no files, so the channels must be open before each pass starts.
 */
#include "lister/run_sequence.h"

#include "lister/extraction_pass.h"
#include "lister/listing_pass.h"
#include "lister/working_values.h"
#include "runtime/command/command.h"
#include "runtime/console/console.h"
#include "runtime/files/text_file.h"
#include "runtime/program/program.h"
#include "runtime/text/text.h"

namespace kb {
namespace {

const Text callersLogName = Text::constant("CALLERS.LOG");
const Text transferFileName = Text::constant("KBD");
const Text transferListName = Text::constant("UPDOWN.LIS");
const Text progressMessage = Text::constant(" Reading Callers.log and Sorting Data");
const Text sortCommand = Text::constant("QSORT KBD ");
const Text closingNotice =
    Text::constant(" Done. UPDOWN.LIS is written. Ask for our other utilities for your board.");
const Text firstPrintedName = Text::constant("DUMP");  // a stored copy until the first heading
constexpr int messageRow = 10;
constexpr int messageColumn = 5;

}  // namespace

void runSequence() {
  WorkingValues values;
  assign(values.lastPrintedName, firstPrintedName);
  clearScreen();
  openFile(modeCodeInput, callersLogInput, callersLogName, defaultBufferSize);
  openFile(modeCodeOutput, transferFileOutput, transferFileName, defaultBufferSize);
  locate(messageRow, messageColumn);
  printLine(progressMessage);
  runExtractionPass(values);
  closeChannel(callersLogInput);
  // KBD has to be closed before the sort command runs, so that the command finds every line the
  // extraction pass wrote.
  closeChannel(transferFileOutput);
  runCommand(sortCommand);
  // The extraction pass can leave the index at a later slot; this clears that slot and starts the
  // listing pass at slot 1.
  moveToSlot(values, firstUsedSlot);
  openFile(modeCodeInput, transferFileInput, transferFileName, defaultBufferSize);
  openFile(modeCodeOutput, transferListOutput, transferListName, defaultBufferSize);
  writeLine(transferListOutput, bannerLine());
  runListingPass(values);
  closeChannel(transferFileInput);
  closeChannel(transferListOutput);
  clearScreen();
  locate(messageRow, messageColumn);
  printLine(closingNotice);
  endProgram();
}

}  // namespace kb
