// The one reset of the run-time base's own records: every module keeps its record in its own
// .cpp, and this puts them all back as they stand at program start. startProgram calls it before
// a run; tests call it before each case instead of remembering each module's record.
#pragma once

namespace kb {

// Puts back as at program start: the channel table and its record of the files read (the
// handles of channels still bound are not closed), the console state, the terminal's screen
// record, the signal dispositions saved at start (put back in force first), the floating-point
// environment saved at start (likewise), the end sequence's record of the run and the text
// store's account. The system in force (SystemOverride) is left as it is.
void resetRunTimeRecords();

}  // namespace kb
