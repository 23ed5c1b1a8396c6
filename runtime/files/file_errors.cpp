#include "runtime/files/file_errors.h"

#include <cerrno>
#include <optional>
#include <utility>

namespace kb {
namespace {

// The reports that mean the same in every kind of call; nothing for the others.
std::optional<RunTimeError> commonError(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
      return error::pathFileAccessError;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return error::permissionDenied;
    case EIO:
      return error::deviceIoError;
    case ENXIO:
    case ENODEV:
      return error::deviceUnavailable;
    case ENOMEDIUM:
      return error::diskNotReady;
    case EMEDIUMTYPE:
      return error::diskMediaError;
    default:
      return std::nullopt;
  }
}

// The run-time base's record of the first refusal mapped. Every one mapped is raised at once,
// so it is the first error's when that was a refusal; a later one (a close failing in the end
// sequence) is not the one the report's address names.
std::optional<SystemRefusal> refusalRecord;

RunTimeError noted(int error, RunTimeError code) {
  return noteSystemRefusal(SystemRefusal{error, code, {}, {}});
}

RunTimeError mappedInputOpenError(int error, bool folderExists) {
  if (const std::optional<RunTimeError> common = commonError(error)) return *common;
  if (error == ENOENT) return folderExists ? error::fileNotFound : error::pathNotFound;
  if (error == ENOTDIR) return error::pathNotFound;
  return error::fileNotFound;
}

RunTimeError mappedOutputOpenError(int error) {
  if (const std::optional<RunTimeError> common = commonError(error)) return *common;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return error::pathNotFound;
    case EROFS:
      return error::permissionDenied;
    default:
      return error::tooManyFiles;
  }
}

RunTimeError mappedTransferError(int error) {
  if (const std::optional<RunTimeError> common = commonError(error)) return *common;
  switch (error) {
    case EROFS:
      return error::permissionDenied;
    case ENOSPC:
    case EDQUOT:
      return error::diskFull;
    default:
      return error::pathFileAccessError;
  }
}

}  // namespace

RunTimeError inputOpenError(int error, bool folderExists) {
  return noted(error, mappedInputOpenError(error, folderExists));
}

RunTimeError outputOpenError(int error) {
  return noted(error, mappedOutputOpenError(error));
}

RunTimeError transferError(int error) {
  return noted(error, mappedTransferError(error));
}

RunTimeError noteSystemRefusal(SystemRefusal refusal) {
  const RunTimeError code = refusal.code;
  if (!refusalRecord) refusalRecord = std::move(refusal);
  return code;
}

void noteOtherRunsLock(int otherRun) {
  noteSystemRefusal(SystemRefusal{EAGAIN, mappedOutputOpenError(EAGAIN), {}, otherRun});
}

std::optional<SystemRefusal> firstSystemRefusal() {
  return refusalRecord;
}

void resetSystemRefusalRecord() {
  refusalRecord.reset();
}

}  // namespace kb
