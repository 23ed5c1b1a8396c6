// The listing pass: reads the sorted transfer file and writes the transfer list, grouped by
// caller: a separator line and the name for each change of caller, then one line per transfer
// with the file name stripped of its directory path.
#pragma once

#include "lister/working_values.h"
#include "runtime/text/text.h"

namespace kb {

// The transfer list's first line, which the run sequence writes before the pass:
// 10 blanks, the title, 3 blanks (48 bytes).
const Text& bannerLine();

// Runs with KBD open for input as file 3 and UPDOWN.LIS open for output as file 4, after the
// banner line; returns when file 3 reports the end of its data. Closes neither file. The first
// transfer listed gets a heading whatever `lastPrintedName` holds, as long as `headingWritten`
// is false on entry.
void runListingPass(WorkingValues& values);

}  // namespace kb
