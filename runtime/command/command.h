// Runs one command line through the command interpreter and waits until it has ended.
#pragma once

#include "runtime/errors/call_site.h"
#include "runtime/text/text.h"

namespace kb {

inline constexpr int maxCommandLength = 124;

// 5 for a text over 124 bytes, before anything else. The interpreter is the first environment
// entry beginning exactly "COMSPEC=", else /bin/sh; a name without a slash is looked up on the
// command's PATH (command_path.h), never in the current folder as such. It runs
// `interpreter -c TEXT`. 7 or 5 when it cannot be started (5 when it is not found). How it ended
// changes nothing in the run: a failure is noted for the run's outcome (run_outcome.h).
void runCommand(const Text& command, CallSite site = CallSite::here());

}  // namespace kb
