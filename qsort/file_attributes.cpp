#include "qsort/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace kb {
namespace {

// The names of the file's extended attributes; none on a file system that keeps none.
bool attributeNames(int file, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = flistxattr(file, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;
    if (size < 0) return false;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = flistxattr(file, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // the list grew in between
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    for (std::size_t start = 0; start < list.size();) {
      const std::size_t end = list.find('\0', start);
      names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return true;
  }
}

// The value of one extended attribute; nothing when the file has no such attribute.
bool attributeValue(int file, const std::string& name, std::optional<std::string>& value) {
  value.reset();
  for (;;) {
    const ssize_t size = fgetxattr(file, name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return true;
    if (size < 0) return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = fgetxattr(file, name.c_str(), bytes.data(), bytes.size());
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

bool attributesOf(int file, std::vector<Attribute>& attributes) {
  std::vector<std::string> names;
  if (!attributeNames(file, names)) return false;
  attributes.clear();
  for (const std::string& name : names) {
    std::optional<std::string> value;
    if (!attributeValue(file, name, value)) return false;
    if (value) attributes.push_back({name, *value});
  }
  return true;
}

bool takeOwner(int copy, const struct stat& status) {
  if (fchown(copy, status.st_uid, status.st_gid) == 0) return true;
  if (errno != EPERM) return false;
  // Another user's file: the group alone may still be one of this user's.
  return fchown(copy, static_cast<uid_t>(-1), status.st_gid) == 0 || errno == EPERM;
}

bool fail(std::string& failure, const std::string& what, int error) {
  failure = what;
  errno = error;
  return false;
}

}  // namespace

bool takeAttributes(int original, const struct stat& status, int copy, std::string& failure) {
  // The owner first: a change of owner takes the set-user-ID and set-group-ID bits and any
  // file capabilities away.
  if (!takeOwner(copy, status)) return fail(failure, "the owner", errno);

  std::vector<Attribute> wanted;
  if (!attributesOf(original, wanted)) return fail(failure, "the extended attributes", errno);
  std::vector<std::string> given;
  if (!attributeNames(copy, given)) return fail(failure, "the extended attributes", errno);
  for (const std::string& name : given) {
    const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                  [&name](const Attribute& a) { return a.name == name; });
    if (!kept && fremovexattr(copy, name.c_str()) != 0 && errno != ENODATA) {
      return fail(failure, "the extended attribute " + name, errno);
    }
  }
  // A value that cannot be set may be the copy's already (a security label given by the
  // system): only the end state is judged, below.
  std::vector<int> setErrors;
  for (const Attribute& attribute : wanted) {
    const int result =
        fsetxattr(copy, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0);
    setErrors.push_back(result == 0 ? 0 : errno);
  }

  const mode_t bits = status.st_mode & 07777;
  if (fchmod(copy, bits) != 0) return fail(failure, "the permission bits", errno);
  struct stat now {};
  if (fstat(copy, &now) != 0) return fail(failure, "the permission bits", errno);
  if ((now.st_mode & 07777) != bits) return fail(failure, "the permission bits", EPERM);
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    std::optional<std::string> value;
    if (!attributeValue(copy, wanted[index].name, value)) {
      return fail(failure, "the extended attribute " + wanted[index].name, errno);
    }
    if (value != wanted[index].value) {
      const int error = setErrors[index] != 0 ? setErrors[index] : EPERM;
      return fail(failure, "the extended attribute " + wanted[index].name, error);
    }
  }
  return true;
}

}  // namespace kb
