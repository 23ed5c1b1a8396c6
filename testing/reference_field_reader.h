// The reference field reader: the field rules read the plain way, one collected byte or run at a
// time, for the differential test of the field reader. Same rules, same charges, same stops.
#pragma once

#include "runtime/text.h"

namespace kb::reference {

// The next field of the channel bound to `number`, as readField gives it.
Text readField(int number);

}  // namespace kb::reference
