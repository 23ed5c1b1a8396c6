// Names walked one part at a time through open folders on the real system: absolute paths of
// any length (the system's own calls take a whole path of at most PATH_MAX bytes, and a folder
// can lie deeper than that), and the open of an output that looks at every symbolic link on the
// way before it follows it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "runtime/system/system.h"

namespace kb {

// The absolute path of the current folder, however long; nothing when it cannot be told (the
// folder has been removed, or one above it cannot be read).
std::optional<std::string> currentFolderPath();

// The absolute path of `name` (relative to the current folder unless it begins with a slash)
// with every symbolic link and every . and .. part resolved; nothing when a part of it does not
// exist or cannot be searched, or when its links loop.
std::optional<std::string> resolvedPath(const std::string& name);

// Opens `name` for writing (write only, without waiting, closed on exec; created with `mode`
// when missing, unless another user's link leads to it). Every symbolic link on the way is read
// and followed here, not by the system. One owned by another user than the effective one is
// followed only when that user also owns what the link leads to (a link of the superuser's
// always), and, in a sticky folder that everyone may write, only when that user owns the folder
// too (as the system itself asks there); otherwise -EACCES. The file opened is the one that was
// looked at: when a part is replaced between the look and the open, the walk is made again.
OpenedOutput openCheckingLinks(const std::string& name, mode_t mode);

}  // namespace kb
