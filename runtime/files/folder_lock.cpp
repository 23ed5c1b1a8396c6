#include "runtime/files/folder_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "runtime/files/file_errors.h"
#include "runtime/system/file_identity.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

struct HeldLock {
  FileIdentity folder;
  int lock = -1;
};

// The run-time base's record of the folders this run holds locked, and of the other run that
// refused the last output open.
std::vector<HeldLock> heldLocks;
int refusingProcess = 0;

}  // namespace

int lockOutputFolder(int folder) {
  System& system = systemInForce();
  struct stat status {};
  if (system.fileStatus(folder, status) != 0) return 0;
  for (const HeldLock& held : heldLocks) {
    if (held.folder == identityOf(status)) return 0;
  }
  int holder = 0;
  const int lock = system.lockFolder(folder, holder);
  if (lock == -EAGAIN) {
    refusingProcess = holder;
    noteOtherRunsLock(holder);
    return lock;
  }
  if (lock >= 0) heldLocks.push_back(HeldLock{identityOf(status), lock});
  return 0;
}

int otherRunProcessId() {
  return refusingProcess;
}

void releaseFolderLocks() {
  for (const HeldLock& held : heldLocks) systemInForce().unlockFolder(held.lock);
  heldLocks.clear();
  refusingProcess = 0;
}

}  // namespace kb
