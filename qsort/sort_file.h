// Sorting one file in place, from opening it to the sorted copy taking its name, and the exit
// statuses of the sort program. QSORT is a program of its own that links only the run-time
// base's bottom area (for the walk that opens its file), so it keeps its own read and write
// loops, which report a failed write.
#pragma once

#include <string>

namespace kb {

// Exit statuses of the sort program.
inline constexpr int sortDone = 0;
inline constexpr int sortFailed = 1;
inline constexpr int sortUsage = 2;

// Rewrites the file `name` with its lines in byte order, each ended by CR LF. The sorted text
// goes to a new file beside the file (beside its target when `name` is a symbolic link), which
// then takes the file's place with the file's permission bits and extended attributes (its ACL
// among them), and its owner and group where the user may set them, so the file is never left
// half written. Refused: a file the user may not write, a file reached through a symbolic link
// of another user that does not lead to a file or folder of that user's (or that lies in a
// sticky folder everyone may write and that user does not own), a file whose rights cannot all
// be carried over, and a file changed by another program while it is sorted. On failure a
// one-line message goes to standard error, the file stays as it was and sortFailed is returned.
int sortFile(const std::string& name, unsigned threads);

}  // namespace kb
