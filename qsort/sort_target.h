// The file that the sorted copy is to replace: a name followed through its symbolic links by
// relative names, so that no limit on the length of an absolute path applies, and whether this
// user may replace it.
#pragma once

#include <string>

namespace kb {

struct SortTarget {
  std::string path;       // the file itself, every symbolic link followed
  std::string directory;  // where the new file goes beside it ("" for the root folder)
  std::string name;       // its last part
};

// Follows `name` through its symbolic links; false with errno set when it cannot be.
bool findSortTarget(const std::string& name, SortTarget& target);

// True when this process may write the file, judged by its effective ids as an open for writing
// is; false with errno set otherwise.
bool mayWrite(const std::string& path);

}  // namespace kb
