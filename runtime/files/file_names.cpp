#include "runtime/files/file_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "runtime/errors/errors.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

// The letters a to z in upper case; every other byte as it is.
char upperCase(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : byte;
}

bool isLetter(char byte) {
  return upperCase(byte) >= 'A' && upperCase(byte) <= 'Z';
}

bool forbiddenInName(unsigned char byte) {
  if (byte < 0x20) return true;
  switch (byte) {
    case '*':
    case '?':
    case '"':
    case '+':
    case ',':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

// A name of five or more bytes whose fifth byte is a colon after one of the device words.
bool namesDevice(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  static constexpr std::string_view devices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                 "LPT1", "LPT2", "LPT3", "PIPE"};
  for (const std::string_view device : devices) {
    if (std::equal(device.begin(), device.end(), name.begin(),
                   [](char d, char n) { return d == upperCase(n); })) {
      return true;
    }
  }
  return false;
}

// badFileName for a wildcard, control or forbidden byte, or a colon anywhere but after a
// leading letter; deviceUnavailable for a drive prefix, as this system has no drive letters.
void checkNameBytes(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char byte = name[i];
    const bool drivePrefix = byte == ':' && i == 1 && isLetter(name[0]);
    if (forbiddenInName(static_cast<unsigned char>(byte)) || (byte == ':' && !drivePrefix)) {
      raiseRunTimeError(error::badFileName);
    }
  }
  if (name.size() >= 2 && name[1] == ':') raiseRunTimeError(error::deviceUnavailable);
}

std::string folderOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// The absolute, normalised path of the name: all of it resolved when the file exists, else its
// folder resolved and the final part added; spelled out from the current directory when even
// the folder is missing (the open will then report it). pathNotFound when the current directory
// that a relative name needs cannot be read: it has been removed, and is a folder of the path
// that no longer exists.
std::string fullPathOf(const std::string& name) {
  if (std::optional<std::string> whole = systemInForce().realPath(name)) return *whole;
  const std::size_t slash = name.find_last_of('/');
  const std::string finalPart = slash == std::string::npos ? name : name.substr(slash + 1);
  if (std::optional<std::string> folder = systemInForce().realPath(folderOf(name))) {
    return (*folder == "/" ? std::string() : *folder) + "/" + finalPart;
  }
  if (name.front() == '/') return name;
  const std::optional<std::string> current = systemInForce().currentDirectory();
  if (!current) raiseRunTimeError(error::pathNotFound);
  return (*current == "/" ? std::string() : *current) + "/" + name;
}

bool isFolder(const std::string& path) {
  struct stat status {};
  return systemInForce().pathStatus(path, status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace kb
