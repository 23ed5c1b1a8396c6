// The new file that takes the place of the file being sorted, and the signal handling that
// removes it again when the program is ended before it is in place.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kb {

// Makes SIGINT, SIGTERM and SIGHUP remove the pending new file before they end the program
// (a signal the program was started with ignored stays ignored), and makes an over-large
// write fail with EFBIG instead of ending the program, so that the new file is removed then too.
void removePendingFileOnSignals();

// The new file that will replace a file: created with a unique name beside it and removed
// again, whatever happens, unless it is put in the file's place. Only one exists at a time.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Creates "<directory>/.<name>.XXXXXX"; returns false with errno set on failure.
  bool create(const std::string& directory, const std::string& name);
  int descriptor() const { return descriptor_; }
  // Gives the new file the owner and group of the file described by `status` where this user
  // may set them (a refusal for lack of privilege is not a failure), then its permission bits;
  // returns false with errno set on failure.
  bool takeOwnerAndMode(const struct stat& status);
  // Closes the new file and renames it to `target`; returns false with errno set on failure.
  bool replace(const std::string& target);

 private:
  int descriptor_ = -1;
  bool exists_ = false;
};

}  // namespace kb
