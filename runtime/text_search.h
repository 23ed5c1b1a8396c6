// The search of a text for another: findText, the position of a pattern's first occurrence.
#pragma once

#include "runtime/call_site.h"
#include "runtime/text.h"

namespace kb {

// Position (from 1) of the first occurrence of pattern in subject; 0 when there is none. It
// cannot fail, so it keeps no statement record.
Count findText(const Text& subject, const Text& pattern, CallSite site = CallSite::here());

}  // namespace kb
