// How the system's failure reports (errno values) become the run-time errors of the text files.
#pragma once

#include <optional>
#include <string>

#include "runtime/errors/errors.h"

namespace kb {

// A refused open for reading. ENOENT is a missing file (53) when the folder of the name exists,
// a missing folder (76) when it does not.
RunTimeError inputOpenError(int error, bool folderExists);
// A refused open for writing (the file is created when missing, so ENOENT is a missing folder).
RunTimeError outputOpenError(int error);
// A refused read, write, cut or close. ENOSPC and EDQUOT are a full disk.
RunTimeError transferError(int error);

// The system's first refusal in the run that these mapped, and the run-time error it became:
// the line in words after the report gives the system's own reason for it.
struct SystemRefusal {
  int error = 0;  // the errno value
  RunTimeError code = 0;
  // The name the refused call worked on, where it is not the failing statement's own file (the
  // command interpreter's, as the run named it); empty for the statement's.
  std::string file;
  // Set when the refusal is another run's lock on the output's folder (its EAGAIN would
  // mislead): that run's process number, 0 when it could not be told.
  std::optional<int> otherRun;
};
std::optional<SystemRefusal> firstSystemRefusal();
// Notes a refusal mapped elsewhere, unless one is noted already; returns its code, to be raised.
RunTimeError noteSystemRefusal(SystemRefusal refusal);
// Notes that another run's lock on its folder refuses an output open, before the open's EAGAIN
// is mapped (to the same code); `otherRun` as in SystemRefusal.
void noteOtherRunsLock(int otherRun);
// Forgets it, as at program start (resetRunTimeRecords).
void resetSystemRefusalRecord();

}  // namespace kb
