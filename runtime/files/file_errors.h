// How the system's failure reports (errno values) become the run-time errors of the text files.
#pragma once

#include "runtime/errors/errors.h"

namespace kb {

// A refused open for reading. ENOENT is a missing file (53) when the folder of the name exists,
// a missing folder (76) when it does not.
RunTimeError inputOpenError(int error, bool folderExists);
// A refused open for writing (the file is created when missing, so ENOENT is a missing folder).
RunTimeError outputOpenError(int error);
// A refused read, write, cut or close. ENOSPC and EDQUOT are a full disk.
RunTimeError transferError(int error);

}  // namespace kb
