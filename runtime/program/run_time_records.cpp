/*
 * Chains the separate modules' resets, so a second run in the same process inherits no failed
 * command or bound channel.
 */
#include "runtime/program/run_time_records.h"

#include "runtime/console/console.h"
#include "runtime/console/terminal.h"
#include "runtime/errors/call_site.h"
#include "runtime/files/line_end_look.h"
#include "runtime/files/text_channel.h"
#include "runtime/program/end_sequence.h"
#include "runtime/program/floating_point.h"
#include "runtime/program/run_outcome.h"
#include "runtime/program/signals.h"
#include "runtime/text/text.h"

namespace kb {

void resetRunTimeRecords() {
  // Does nothing unless signals were taken over, so a reset before the first run changes no
  // disposition.
  restoreSignals();
  resetFloatRecord();
  resetChannelTable();
  resetConsoleRecord();
  forgetScreen();
  resetEndRecord();
  resetRunOutcome();
  resetLineEndLook();
  resetStatementRecord();
  textStore::reset();
}

}  // namespace kb
