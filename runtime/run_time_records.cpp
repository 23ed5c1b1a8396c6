#include "runtime/run_time_records.h"

#include "runtime/console.h"
#include "runtime/end_sequence.h"
#include "runtime/floating_point.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "runtime/text.h"
#include "runtime/text_channel.h"

namespace kb {

void resetRunTimeRecords() {
  restoreSignals();
  resetFloatRecord();
  resetChannelTable();
  resetConsoleRecord();
  forgetScreen();
  resetEndRecord();
  // The statement record of call_site is put back here by its own reset, beside the others.
  textStore::reset();
}

}  // namespace kb
