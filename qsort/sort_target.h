// The file that the sorted copy is to replace, found and opened one name part at a time through
// descriptors, so that what is checked is what is opened: no part of the way can be swapped
// between a check and the open, and no limit on the length of a whole path applies.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace kb {

class SortTarget {
 public:
  SortTarget() = default;
  SortTarget(const SortTarget&) = delete;
  SortTarget& operator=(const SortTarget&) = delete;
  ~SortTarget();

  enum class Opened { file, notRegular, failed };

  // Follows `name` through its symbolic links and opens the regular file it names for reading.
  // Only a regular file can be replaced by a sorted copy (a device or pipe would be lost), so
  // anything else is not opened. `failed` comes with errno set.
  Opened open(const std::string& name);

  // True when every symbolic link on the way is the running user's own, or is owned by the
  // owner of the file it leads to. A link of another user to a file not theirs could make this
  // user replace a file that user could not have written.
  bool linksAreTrusted() const { return trusted_; }

  // True when this process may write the opened file, judged by its effective ids as an open for
  // writing is; false with errno set otherwise.
  bool mayWrite() const;

  int file() const { return file_; }      // the file, open for reading
  int folder() const { return folder_; }  // the folder that holds it (an O_PATH descriptor)
  const std::string& name() const { return name_; }  // its name in that folder
  const struct stat& status() const { return status_; }

 private:
  int file_ = -1;
  int folder_ = -1;
  std::string name_;
  struct stat status_ {};
  bool trusted_ = true;
};

}  // namespace kb
