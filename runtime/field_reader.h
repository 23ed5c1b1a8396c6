// Reading a text file field by field: a field ends at a comma, at a line end or at the end of
// the data, and comes with its leading blanks and tabs and its trailing blanks removed; a field
// that begins with a double quote runs to the next one.
#pragma once

#include "runtime/call_site.h"
#include "runtime/text.h"

namespace kb {

// True when the next byte would be the end of the data. Consumes nothing.
bool atEnd(int number, CallSite site = CallSite::here());
// The next field: up to a comma, a line end or the end of the data, leading blanks and tabs and
// trailing blanks removed.
Text readField(int number, CallSite site = CallSite::here());

}  // namespace kb
