// The processes of the program's session as /proc lists them, read with the system's own calls
// alone, so that a signal handler may ask.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/system/system.h"

namespace kb {

// Fills `into`, from its start, with every process of the session `session` and its parent, as
// many as it holds; how many it filled. Processes that end meanwhile may be missing.
std::size_t processesOfSession(pid_t session, std::span<ListedProcess> into);

}  // namespace kb
