// Sorting one file in place, from opening it to the sorted copy taking its name, and the exit
// statuses of the sort program. QSORT is a program of its own that links only the run-time
// base's bottom area (for the walk that opens its file), so it keeps its own read and write
// loops, which report a failed write.
#pragma once

#include <string>

#include "qsort/file_calls.h"

namespace kb {

// Exit statuses of the sort program.
inline constexpr int sortDone = 0;
inline constexpr int sortFailed = 1;
inline constexpr int sortUsage = 2;

// Rewrites the file `name` with its lines in byte order, each ended by CR LF. The sorted text
// goes to a new file in the file's folder (its target's when `name` is a symbolic link),
// unnamed until it is complete where the file system allows it; once its last byte is written
// it is given the file's owner and group, every permission bit, its extended attributes (ACLs
// and capabilities among them) and inode flags, its data is written back, and it takes the
// file's place by an exchange of the two names, so the file is never left half written.
// Refused: a file the user may not write, an immutable or append-only one, one that another
// sort holds locked, one reached through a symbolic link of another user that does not lead to
// a file or folder of that user's (or that lies in a sticky folder everyone may write and that
// user does not own), one whose rights cannot all be carried over, and one changed by another
// program while it is sorted, up to the exchange (which is then undone). On failure a one-line
// message goes to standard error, the file stays as it was and sortFailed is returned. The
// file calls go through `calls`.
int sortFile(const std::string& name, unsigned threads, FileCalls& calls = realFileCalls());

}  // namespace kb
