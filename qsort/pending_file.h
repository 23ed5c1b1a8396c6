// The new file that takes the place of the file being sorted, and the signal handling that
// removes it again when the program is ended before it is in place.
#pragma once

#include <string>

namespace kb {

// Makes every signal whose default action ends the program remove the pending new file before
// it ends the program (a signal the program was started with ignored stays ignored). SIGBUS,
// which a mapped file cut short under the sort raises, also says that the file changed and ends
// the program with the sort's failure status. An over-large write fails with EFBIG instead of
// ending the program, so that it is reported and the new file removed then too.
void removePendingFileOnSignals();

// The message that SIGBUS writes to standard error, that the file changed while it was sorted
// (cut at the room kept for it).
void setChangedMessage(const std::string& message);

// The new file that will replace a file: created with a unique name beside it and removed
// again, whatever happens, unless it is put in the file's place. Only one exists at a time.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Creates ".<name>.XXXXXX" in the folder open at `folder` (which must stay open while the
  // pending file exists); returns false with errno set on failure.
  bool create(int folder, const std::string& name);
  int descriptor() const { return descriptor_; }
  // Closes the new file and renames it to `target` in its folder; returns false with errno set
  // on failure.
  bool replace(const std::string& target);

 private:
  int descriptor_ = -1;
  bool exists_ = false;
};

}  // namespace kb
