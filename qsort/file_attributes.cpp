#include "qsort/file_attributes.h"

#include <linux/fs.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <optional>
#include <vector>

namespace kb {
namespace {

// The names of the file's extended attributes; none on a file system that keeps none.
bool attributeNames(FileCalls& calls, int file, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const long size = calls.listAttributes(file, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;
    if (size < 0) return false;
    std::string list(static_cast<std::size_t>(size), '\0');
    const long got = calls.listAttributes(file, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // the list grew in between
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = list.find('\0', start);
      assert(end != std::string::npos);  // the system ends every name with a zero byte
      names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return true;
  }
}

// The value of one extended attribute; nothing when the file has no such attribute.
bool attributeValue(FileCalls& calls, int file, const std::string& name,
                    std::optional<std::string>& value) {
  value.reset();
  for (;;) {
    const long size = calls.getAttribute(file, name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return true;
    if (size < 0) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const long got = calls.getAttribute(file, name.c_str(), bytes.data(), bytes.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0 && errno == ENODATA) return true;
    if (got < 0) return false;
    bytes.resize(static_cast<std::size_t>(got));
    value = std::move(bytes);
    return true;
  }
}

struct Attribute {
  std::string name;
  std::string value;
};

bool attributesOf(FileCalls& calls, int file, std::vector<Attribute>& attributes) {
  std::vector<std::string> names;
  if (!attributeNames(calls, file, names)) return false;
  attributes.clear();
  for (const std::string& name : names) {
    std::optional<std::string> value;
    if (!attributeValue(calls, file, name, value)) return false;
    if (value) attributes.push_back({name, *value});
  }
  return true;
}

// The inode flags that are carried over: those a file's owner may set (chattr's s u c S d A t m
// C x), and data journalling (j), which needs a privilege and is then kept where this user has
// it and refused where not. Others (the extents of a file, its inline data) are the file
// system's own; an immutable or append-only file is never replaced (mayBeReplaced).
constexpr unsigned carriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                  FS_NODUMP_FL | FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                                  FS_NOCOMP_FL | FS_NOCOW_FL | FS_DAX_FL;

// Whether a failed look at the inode flags says that the file system keeps none.
bool keepsNoFlags(int error) {
  return error == ENOTTY || error == ENOTSUP || error == ENOSYS || error == EINVAL;
}

bool fail(std::string& failure, const std::string& what, int error) {
  failure = what;
  errno = error;
  return false;
}

bool takeOwner(FileCalls& calls, int copy, const struct stat& status, std::string& failure) {
  struct stat now {};
  if (calls.status(copy, now) != 0) return fail(failure, "the owner and group", errno);
  if (now.st_uid == status.st_uid && now.st_gid == status.st_gid) return true;
  if (calls.changeOwner(copy, status.st_uid, status.st_gid) != 0) {
    return fail(failure, "the owner and group", errno);
  }
  return true;
}

bool takeExtendedAttributes(FileCalls& calls, int copy, const std::vector<Attribute>& wanted,
                            std::vector<int>& setErrors, std::string& failure) {
  std::vector<std::string> given;
  if (!attributeNames(calls, copy, given)) return fail(failure, "the extended attributes", errno);
  for (const std::string& name : given) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                  [&name](const Attribute& a) { return a.name == name; });
    if (!kept && calls.removeAttribute(copy, name.c_str()) != 0 && errno != ENODATA) {
      return fail(failure, "the extended attribute " + name, errno);
    }
  }
  // A value that cannot be set may be the copy's already (a security label given by the
  // system): only the end state is judged.
  setErrors.clear();
  for (const Attribute& attribute : wanted) {
    const int result = calls.setAttribute(copy, attribute.name.c_str(), attribute.value.data(),
                                          attribute.value.size());
    setErrors.push_back(result == 0 ? 0 : errno);
  }
  return true;
}

// The copy's flags with the carried ones made the original's; nothing when the file system
// keeps no flags.
bool takeInodeFlags(FileCalls& calls, int original, int copy, std::optional<unsigned>& wanted,
                    std::string& failure) {
  wanted.reset();
  unsigned originalFlags = 0;
  if (calls.inodeFlags(original, originalFlags) != 0) {
    if (keepsNoFlags(errno)) return true;
    return fail(failure, "the inode flags", errno);
  }
  unsigned copyFlags = 0;
  if (calls.inodeFlags(copy, copyFlags) != 0) return fail(failure, "the inode flags", errno);
  wanted = (copyFlags & ~carriedFlags) | (originalFlags & carriedFlags);
  if (*wanted != copyFlags && calls.setInodeFlags(copy, *wanted) != 0) {
    return fail(failure, "the inode flags", errno);
  }
  return true;
}

}  // namespace

bool mayBeReplaced(FileCalls& calls, int original) {
  unsigned flags = 0;
  if (calls.inodeFlags(original, flags) != 0) return keepsNoFlags(errno);
  if ((flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) == 0) return true;
  errno = EPERM;
  return false;
}

bool takeAttributes(FileCalls& calls, int original, const struct stat& status, int copy,
                    std::string& failure) {
  if (!takeOwner(calls, copy, status, failure)) return false;

  std::vector<Attribute> wanted;
  if (!attributesOf(calls, original, wanted)) {
    return fail(failure, "the extended attributes", errno);
  }
  std::vector<int> setErrors;
  if (!takeExtendedAttributes(calls, copy, wanted, setErrors, failure)) return false;

  const mode_t bits = status.st_mode & 07777;
  if (calls.changeMode(copy, bits) != 0) return fail(failure, "the permission bits", errno);

  std::optional<unsigned> flags;
  if (!takeInodeFlags(calls, original, copy, flags, failure)) return false;

  // The end state, all of it: a call that succeeded may still have left a bit unset (a
  // set-group-ID bit of a group this user is not in).
  struct stat now {};
  if (calls.status(copy, now) != 0) return fail(failure, "the permission bits", errno);
  if (now.st_uid != status.st_uid || now.st_gid != status.st_gid) {
    return fail(failure, "the owner and group", EPERM);
  }
  if ((now.st_mode & 07777) != bits) return fail(failure, "the permission bits", EPERM);
  assert(setErrors.size() == wanted.size());
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    std::optional<std::string> value;
    if (!attributeValue(calls, copy, wanted[index].name, value)) {
      return fail(failure, "the extended attribute " + wanted[index].name, errno);
    }
    if (value != wanted[index].value) {
      const int error = setErrors[index] != 0 ? setErrors[index] : EPERM;
      return fail(failure, "the extended attribute " + wanted[index].name, error);
    }
  }
  if (flags) {
    unsigned copyFlags = 0;
    if (calls.inodeFlags(copy, copyFlags) != 0) return fail(failure, "the inode flags", errno);
    if ((copyFlags & carriedFlags) != (*flags & carriedFlags)) {
      return fail(failure, "the inode flags", EPERM);
    }
  }
  return true;
}

}  // namespace kb
