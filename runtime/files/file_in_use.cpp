#include "runtime/files/file_in_use.h"

#include <algorithm>
#include <vector>

#include "runtime/system/file_identity.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

// A regular file opened for reading, and the names it was opened by: the full path and the name
// as given (the run never leaves its current folder, so that name still names the same place).
struct FileRead {
  FileIdentity identity;
  std::string fullPath;
  std::string givenName;
};

// The channel table's record of every regular file opened for reading since the files were last
// all closed. A file the run has read is data it depends on: no output open may cut it, even
// after its channel has been closed (the callers log, once the extraction pass is done), nor the
// file its names name now.
std::vector<FileRead> filesRead;

// True when the regular file named `name` now is `identity`.
bool nameNames(const std::string& name, const FileIdentity& identity) {
  struct stat now {};
  return systemInForce().pathStatus(name, now) == 0 && S_ISREG(now.st_mode) &&
         identityOf(now) == identity;
}

}  // namespace

void rememberFileRead(const struct stat& status, const std::string& fullPath,
                      const std::string& givenName) {
  if (!S_ISREG(status.st_mode)) return;
  const FileIdentity identity = identityOf(status);
  const bool known = std::any_of(filesRead.begin(), filesRead.end(), [&](const FileRead& read) {
    return read.identity == identity && read.fullPath == fullPath && read.givenName == givenName;
  });
  if (!known) filesRead.push_back(FileRead{identity, fullPath, givenName});
}

void forgetFilesRead() {
  filesRead.clear();
}

bool fileIsInUse(const struct stat& openedStatus,
                 std::span<const std::unique_ptr<TextChannel>> channels) {
  const FileIdentity opened = identityOf(openedStatus);
  for (const FileRead& read : filesRead) {
    if (read.identity == opened || nameNames(read.fullPath, opened) ||
        nameNames(read.givenName, opened)) {
      return true;
    }
  }
  for (const std::unique_ptr<TextChannel>& channel : channels) {
    struct stat open {};
    if (channel && systemInForce().fileStatus(channel->handle, open) == 0 &&
        identityOf(open) == opened) {
      return true;
    }
  }
  return false;
}

}  // namespace kb
