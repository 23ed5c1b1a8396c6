// The file that the sorted copy is to replace, found and opened one name part at a time through
// descriptors by the run-time base's walk, so that what is checked is what is opened: no part of
// the way can be swapped between a check and the open, and no limit on the length of a whole
// path applies.
#pragma once

#include <sys/stat.h>

#include <string>

#include "runtime/system/long_path.h"

namespace kb {

class SortTarget {
 public:
  enum class Opened { file, notRegular, untrustedLink, failed };

  // Follows `name` through its symbolic links and opens the regular file it names for reading.
  // Only a regular file can be replaced by a sorted copy (a device or pipe would be lost), so
  // anything else is not opened. A symbolic link of another user is followed only to a file or
  // folder of that user's (a link of the superuser's always), and in a sticky folder that
  // everyone may write only when that user owns the folder too (failed, with EACCES): a link of
  // another user's to a file not theirs could make this user replace a file that user could not
  // have written (untrustedLink). `failed` comes with errno set.
  Opened open(const std::string& name);

  int file() const { return walked_.file.get(); }           // the file, open for reading
  int folder() const { return walked_.folder.get(); }       // the folder that holds it (O_PATH)
  const std::string& name() const { return walked_.name; }  // its name in that folder
  const struct stat& status() const { return walked_.status; }

 private:
  WalkedFile walked_;
};

}  // namespace kb
