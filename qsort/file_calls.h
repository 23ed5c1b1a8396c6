// The system calls the sort program makes on its files, behind one seam of its own, so that a
// test can put a change, a refusal or a missing feature of the file system at exactly one call
// of a real sort on real files. The sort program links nothing of the run-time base above its
// bottom area; its calls (extended attributes, inode flags, unnamed files, name exchange, file
// locks, mappings) serve this program alone, so they are not part of the run-time base's
// System. Each call answers as the system call it stands for: -1 with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace kb {

class FileCalls {
 public:
  virtual ~FileCalls() = default;

  // openat(2).
  virtual int openAt(int folder, const char* name, int flags, mode_t mode);
  // Gives the file open at `file` the name `name` in `folder`; the file may have none yet (an
  // unnamed file made by O_TMPFILE).
  virtual int linkOpenFile(int file, int folder, const char* name);
  // renameat(2) within one folder.
  virtual int renameAt(int folder, const char* from, const char* to);
  // Exchanges what the names `first` and `second` in `folder` name, both at once
  // (renameat2 with RENAME_EXCHANGE); fails with EINVAL where the file system cannot.
  virtual int exchangeAt(int folder, const char* first, const char* second);
  // unlinkat(2) of a file.
  virtual int unlinkAt(int folder, const char* name);
  virtual int close(int file);
  virtual int status(int file, struct stat& status);
  // Whether the effective user may write the open file, as an open for writing judges.
  virtual int mayWrite(int file);
  // Takes this program's lock on the file without waiting: flock(LOCK_EX | LOCK_NB), released
  // by the system when the program ends however it ends.
  virtual int lockWithoutWaiting(int file);

  virtual long read(int file, void* into, std::size_t bytes);
  virtual long writeGathered(int file, const iovec* slices, int count);
  // Starts writing the file's data in [offset, offset + bytes) back to its device, without
  // waiting for it (sync_file_range with SYNC_FILE_RANGE_WRITE).
  virtual int startWriteBack(int file, off_t offset, off_t bytes);
  // The file's data written back to its device (fdatasync).
  virtual int writeBack(int file);
  // The first `bytes` of the file mapped for reading, its pages read in; MAP_FAILED on failure.
  virtual void* mapForReading(int file, std::size_t bytes);

  virtual int changeOwner(int file, uid_t owner, gid_t group);
  virtual int changeMode(int file, mode_t mode);
  virtual long listAttributes(int file, char* names, std::size_t size);
  virtual long getAttribute(int file, const char* name, void* value, std::size_t size);
  virtual int setAttribute(int file, const char* name, const void* value, std::size_t size);
  virtual int removeAttribute(int file, const char* name);
  // The file's inode flags (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS).
  virtual int inodeFlags(int file, unsigned& flags);
  virtual int setInodeFlags(int file, unsigned flags);
};

// The calls as the system makes them.
FileCalls& realFileCalls();

}  // namespace kb
