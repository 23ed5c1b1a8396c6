/*
 * Hands each request to the system and leaves errno as the system set it, for the caller to read.
 * Nothing is kept between calls, so open descriptors and mappings stay the caller's to release.
 * The lock and the write-back start again after a signal; elsewhere an interrupted call is
 * reported like any other failure.
 */
#include "qsort/file_calls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kb {

int FileCalls::openAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}

int FileCalls::linkOpenFile(int file, int folder, const char* name) {
  if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  // Without the privilege that AT_EMPTY_PATH asks for, the file's entry under /proc links it.
  if (errno != ENOENT && errno != EPERM) return -1;
  // Descriptor 7 gives /proc/self/fd/7. That entry is a symbolic link, so AT_SYMLINK_FOLLOW is
  // needed to link the open file and not the entry itself.
  const std::string entry = "/proc/self/fd/" + std::to_string(file);
  return ::linkat(AT_FDCWD, entry.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

int FileCalls::renameAt(int folder, const char* from, const char* to) {
  return ::renameat(folder, from, folder, to);
}

int FileCalls::exchangeAt(int folder, const char* first, const char* second) {
  return ::renameat2(folder, first, folder, second, RENAME_EXCHANGE);
}

int FileCalls::unlinkAt(int folder, const char* name) {
  // With no flags a folder is refused, so only a file's name can go.
  return ::unlinkat(folder, name, 0);
}

int FileCalls::close(int file) {
  return ::close(file);
}

int FileCalls::status(int file, struct stat& status) {
  return ::fstat(file, &status);
}

int FileCalls::mayWrite(int file) {
  return ::faccessat(file, "", W_OK, AT_EACCESS | AT_EMPTY_PATH);
}

int FileCalls::lockWithoutWaiting(int file) {
  // Only a signal repeats the call: a lock held elsewhere fails with EWOULDBLOCK, which ends the
  // loop at once.
  for (;;) {
    const int result = ::flock(file, LOCK_EX | LOCK_NB);
    if (result == 0 || errno != EINTR) return result;
  }
}

long FileCalls::read(int file, void* into, std::size_t bytes) {
  // May give fewer bytes than asked for, and 0 at the end of the file; going on from there is up
  // to the caller.
  return ::read(file, into, bytes);
}

long FileCalls::writeGathered(int file, const iovec* slices, int count) {
  return ::writev(file, slices, count);
}

int FileCalls::startWriteBack(int file, off_t offset, off_t bytes) {
  return ::sync_file_range(file, offset, bytes, SYNC_FILE_RANGE_WRITE);
}

int FileCalls::writeBack(int file) {
  for (;;) {
    const int result = ::fdatasync(file);
    if (result == 0 || errno != EINTR) return result;
  }
}

void* FileCalls::mapForReading(int file, std::size_t bytes) {
  // Zero bytes fail with EINVAL, so an empty file cannot be mapped.
  return ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
}

int FileCalls::changeOwner(int file, uid_t owner, gid_t group) {
  return ::fchown(file, owner, group);
}

int FileCalls::changeMode(int file, mode_t mode) {
  return ::fchmod(file, mode);
}

long FileCalls::listAttributes(int file, char* names, std::size_t size) {
  // A size of 0 only asks how much room the names need; a list that outgrew its room fails with
  // ERANGE.
  return ::flistxattr(file, names, size);
}

long FileCalls::getAttribute(int file, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(file, name, value, size);
}

int FileCalls::setAttribute(int file, const char* name, const void* value, std::size_t size) {
  // Flags of 0 create the attribute or replace its value, whichever applies.
  return ::fsetxattr(file, name, value, size, 0);
}

int FileCalls::removeAttribute(int file, const char* name) {
  return ::fremovexattr(file, name);
}

// The flags travel as an int, whatever the name of the request says.
int FileCalls::inodeFlags(int file, unsigned& flags) {
  int value = 0;
  // On failure `flags` keeps what the caller put there.
  if (::ioctl(file, FS_IOC_GETFLAGS, &value) != 0) return -1;
  flags = static_cast<unsigned>(value);
  return 0;
}

int FileCalls::setInodeFlags(int file, unsigned flags) {
  int value = static_cast<int>(flags);
  return ::ioctl(file, FS_IOC_SETFLAGS, &value);
}

FileCalls& realFileCalls() {
  // Made at the first call and shared by all callers.
  static FileCalls calls;
  return calls;
}

}  // namespace kb
