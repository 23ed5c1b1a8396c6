// Carrying a file's rights over to the new file that takes its place: owner and group,
// extended attributes (the access ACL is one of them) and permission bits.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kb {

// Gives the file open at `copy` the owner and group of the file open at `original` (whose
// status is `status`) where this user may set them (a refusal for lack of privilege is not a
// failure), exactly the original's extended attributes (others that the copy was given when it
// was made, such as an ACL inherited from its folder, are taken away), then the original's
// permission bits; and checks that the copy ended so. Setting an access ACL sets the group bits
// from its mask, so the bits come last and are checked. Returns false with errno set, and
// `failure` naming what could not be carried over, when the copy's rights could not be made
// the original's.
bool takeAttributes(int original, const struct stat& status, int copy, std::string& failure);

}  // namespace kb
