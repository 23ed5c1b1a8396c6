// The error report: the one line that names what failed and where, between two line ends.
#pragma once

#include <string>

#include "runtime/errors/errors.h"

namespace kb {

// The module name the report shows, padded on the right to 8 bytes.
inline constexpr std::string_view reportModuleName = "KB-UD   ";

// The bytes of the report for `code` at `location`: CR LF, the message, " in " below 0x9400,
// the module and the address below 0x9800, CR LF.
std::string errorReport(RunTimeError code, CodeLocation location);

// Writes the report as console output, so it follows a redirection of standard output and keeps
// the console's print position in step.
void writeErrorReport(RunTimeError code, CodeLocation location);

}  // namespace kb
