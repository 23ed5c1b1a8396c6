// Absolute paths of any length on the real system. The system's own calls take a whole path of
// at most PATH_MAX bytes; a folder can lie deeper than that, so these walk one folder at a time
// through open folders instead.
#pragma once

#include <optional>
#include <string>

namespace kb {

// The absolute path of the current folder, however long; nothing when it cannot be told (the
// folder has been removed, or one above it cannot be read).
std::optional<std::string> currentFolderPath();

// The absolute path of `name` (relative to the current folder unless it begins with a slash)
// with every symbolic link and every . and .. part resolved; nothing when a part of it does not
// exist or cannot be searched, or when its links loop.
std::optional<std::string> resolvedPath(const std::string& name);

}  // namespace kb
