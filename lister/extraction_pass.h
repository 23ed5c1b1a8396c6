// The extraction pass: reads the callers log field by field and writes one transfer record (the
// caller's name, a blank, the transfer text) to the transfer file for every upload or download.
#pragma once

#include "lister/working_values.h"

namespace kb {

// Runs with CALLERS.LOG open for input as file 1 and KBD open for output as file 2; returns when
// file 1 reports the end of its data. Closes neither file.
void runExtractionPass(WorkingValues& values);

}  // namespace kb
