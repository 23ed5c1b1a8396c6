// The search path that the external command gets, and the lookup of an interpreter that is
// named without a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb {

// The command's PATH: the entries of the environment's PATH (the system's standard search path
// when the environment has none), then the folder of the running program, so that a QSORT
// built or installed beside it is found. Empty entries, which a shell takes for the current
// folder, are left out: the board folder is searched only where an entry names it.
std::string commandSearchPath(const std::vector<std::string>& environment);

// The environment with `path` as its one PATH entry, in the place of the first (added at the end
// when there is none).
std::vector<std::string> withSearchPath(const std::vector<std::string>& environment,
                                        const std::string& path);

// The file that `name` starts, as a shell finds it: a name with a slash as it is, a name without
// one in the first folder of `path` that holds an executable file of that name. Nothing when
// there is none, or the name is empty.
std::optional<std::string> programOnPath(const std::string& name, const std::string& path);

}  // namespace kb
