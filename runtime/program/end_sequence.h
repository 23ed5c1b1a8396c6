// The end sequence that the normal end and the error stop both run: the error report when there
// is an error, the files closed, the key prompt after an error, the screen, the handlers and the
// floating-point setting given back, the process ended; again from its first step for every
// error raised on the way.
#pragma once

#include <optional>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"

namespace kb {

// Puts the record of the run back as at start: no current error, no location reported, no prompt
// shown (resetRunTimeRecords).
void resetEndRecord();

// Reports `stop` when it holds an error, then runs the end sequence; `site` is the normal end's
// call site. Returns 0 only where the system in force does not end the process.
int finishRun(std::optional<ErrorStop> stop, CallSite site);

// The message code being reported; 0 while none is.
RunTimeError currentError();

}  // namespace kb
