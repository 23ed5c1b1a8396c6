// The file-in-use rule of an output open: a file that the run reads, or has read since the files
// were last all closed, is never cut by it, whatever name the output is given.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <span>
#include <string>

#include "runtime/files/text_channel.h"

namespace kb {

// Keeps the regular file `status` (opened for reading by `givenName`, whose full path is
// `fullPath`) in the record of files read. Anything but a regular file is not kept.
void rememberFileRead(const struct stat& status, const std::string& fullPath,
                      const std::string& givenName);
// Forgets every file read (the files have all been closed, or the table is reset).
void forgetFilesRead();

// True when the regular file `opened` (an output just opened, not yet bound) is open on one of
// `channels`, has been read by the run, or is what the full path or the given name of a file
// read names now (a log that the board has replaced by a rename is still the log).
bool fileIsInUse(const struct stat& opened, std::span<const std::unique_ptr<TextChannel>> channels);

}  // namespace kb
