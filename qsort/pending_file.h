// The new file that takes the place of the file being sorted, and the signal handling that
// removes it again when the program is ended before it is in place.
#pragma once

#include <functional>
#include <string>

#include "qsort/file_calls.h"

namespace kb {

// Makes every signal whose default action ends the program remove the pending new file before
// it ends the program (a signal the program was started with ignored stays ignored). A SIGBUS
// that the system raises, as it does when a mapped file is cut short under the sort, also says
// that the file changed and ends the program with the sort's failure status; a SIGBUS sent by a
// process is a signal like the others. An over-large write fails with EFBIG instead of ending
// the program, so that it is reported and the new file removed then too.
void removePendingFileOnSignals();

// The message that SIGBUS writes to standard error, that the file changed while it was sorted
// (cut at the room kept for it).
void setChangedMessage(const std::string& message);

// The new file that will replace a file, made in the file's folder. Where the file system
// allows it the new file has no name until it is complete (O_TMPFILE), so that nothing is left
// of it whatever ends the program; elsewhere it has a hidden name beside the file, removed
// again, on a signal too, unless it is put in the file's place. Only one exists at a time.
class PendingFile {
 public:
  explicit PendingFile(FileCalls& calls) : calls_(calls) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Makes the new file in the folder open at `folder` (which must stay open while the pending
  // file exists), for the file `name` there; returns false with errno set on failure.
  bool create(int folder, const std::string& name);
  int descriptor() const { return descriptor_; }

  enum class Replaced { replaced, changed, failed };
  // Puts the complete new file in the place of `target` by exchanging the two names at once,
  // then asks `unchanged` whether the old file, which no longer has the name, is as it was
  // before: when it is not, a program changed it up to the exchange, and the exchange is undone
  // (changed). Where the file system cannot exchange names the new file is renamed over the
  // old one and a change found after it cannot be undone (changed all the same). `failed`
  // comes with errno set, the file as it was. The removal signals wait meanwhile.
  Replaced replace(const std::string& target, const std::function<bool()>& unchanged);

 private:
  // Gives the new file a hidden name beside the file by `give` (which makes the file under the
  // name, or links the unnamed one to it; -1 with errno set on failure), a fresh name while the
  // one tried is taken, and notes it for the signal handlers, which the caller holds blocked.
  bool takeHiddenName(const std::function<int(const char*)>& give);

  FileCalls& calls_;
  int folder_ = -1;
  std::string name_;  // the file's name in the folder
  int descriptor_ = -1;
  bool named_ = false;  // the new file has a hidden name, which the signal record holds
};

}  // namespace kb
