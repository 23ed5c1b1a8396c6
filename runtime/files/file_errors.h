// How the system's failure reports (errno values) become the run-time errors of the text files.
#pragma once

#include <optional>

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
};
std::optional<SystemRefusal> firstSystemRefusal();
// Forgets it, as at program start (resetRunTimeRecords).
void resetSystemRefusalRecord();

}  // namespace kb
