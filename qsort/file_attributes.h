// Carrying a file's rights over to the new file that takes its place: owner and group,
// extended attributes (the access ACL and file capabilities among them), every permission bit
// and the inode flags a user may set.
#pragma once

#include <sys/stat.h>

#include <string>

#include "qsort/file_calls.h"

namespace kb {

// Whether the file open at `original` may be replaced: not when it is immutable or append-only
// (the system refuses to rename it, and a copy with those flags could not be removed again).
// False with errno set otherwise.
bool mayBeReplaced(FileCalls& calls, int original);

// Gives the file open at `copy`, whose last byte is written (a write takes set-ID bits and
// file capabilities away), exactly the owner and group, the extended attributes (others that
// the copy was given when it was made, such as an ACL inherited from its folder, are taken
// away), the permission bits (all of 07777) and the inode flags of the file open at `original`,
// whose status is `status`; and checks that the copy ended so. The owner comes first, since a
// change of owner takes set-ID bits and capabilities away; setting an access ACL sets the group
// bits from its mask, so the bits come after it. Returns false with errno set, and `failure`
// naming what could not be carried over, when the copy's rights could not be made the
// original's: the owner and group too, which only the superuser can give away.
bool takeAttributes(FileCalls& calls, int original, const struct stat& status, int copy,
                    std::string& failure);

}  // namespace kb
