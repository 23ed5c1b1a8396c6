// The look at the first line end of each file a reading channel reads: a file whose first line
// end is an LF with no CR before it was written with another system's line ends, which the
// reading rules do not take for line ends. Nothing about the reading changes; the finding is kept
// for the operator to be told after the run.
#pragma once

#include <string>
#include <string_view>

#include "runtime/files/text_channel.h"

namespace kb {

// Looks at the bytes a read call has just delivered to `channel` (the ones after the bytes looked
// at before) up to the first LF, while its file's first line end has not been seen.
void lookAtFirstLineEnd(TextChannel& channel, std::string_view delivered);

// The name, as the run gave it, of the first file read whose first line end is an LF alone;
// empty when there is none.
const std::string& fileWithLfLineEnds();

// Forgets the finding (resetRunTimeRecords).
void resetLineEndLook();

}  // namespace kb
