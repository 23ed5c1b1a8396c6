// The reference field reader: the field rules read one byte at a time, the plainest way, for
// the differential test of the field reader. Same rules, same charges, same stops.
#pragma once

#include "runtime/text/text.h"

namespace kb::reference {

// The next field of the channel bound to `number`, as readField gives it.
Text readField(int number);

}  // namespace kb::reference
