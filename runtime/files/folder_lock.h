// One run per board folder: the first output open in a folder takes a lock on it that the
// system drops when the process ends, however it ends; another run's output open there is then
// refused (70), nothing of the first run's files touched.
#pragma once

namespace kb {

// Takes the run's lock on the open folder `folder`, in which an output is about to be opened or
// made, unless the run holds it already: 0, or -EAGAIN when another process holds it (its number
// then told by otherRunProcessId). A folder that cannot be locked at all (one this user may not
// read) is written without the lock.
int lockOutputFolder(int folder);

// The process number of the other run whose lock on its folder refused the last output open
// that was refused so; 0 when none was, or when its number could not be told.
int otherRunProcessId();

// Gives back every lock and forgets the refusal (the records as at program start).
void releaseFolderLocks();

}  // namespace kb
