/*
 * Resets the run's records module by module, signal dispositions first.
 */
#include "runtime/run_time_records.h"

#include "runtime/call_site.h"
#include "runtime/console.h"
#include "runtime/end_sequence.h"
#include "runtime/floating_point.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "runtime/text.h"
#include "runtime/text_channel.h"

namespace kb {

void resetRunTimeRecords() {
  // Once these are back, no handler of the run can use the terminal while its record is cleared.
  restoreSignals();
  resetFloatRecord();
  resetChannelTable();
  resetConsoleRecord();
  forgetScreen();
  resetEndRecord();
  resetStatementRecord();
  textStore::reset();
}

}  // namespace kb
