#include "runtime/errors/errors.h"

#include <array>
#include <string_view>
#include <utility>

namespace kb {
namespace {

struct MessageEntry {
  RunTimeError code;
  std::string_view text;
};

// Numbered errors stand here under group 0x10: error 11 is 0x100B, error 53 is 0x1035.
constexpr std::array messageTable{
    MessageEntry{0x1005, "Illegal function call"},
    MessageEntry{0x1006, "Overflow"},
    MessageEntry{0x1007, "Out of memory"},
    MessageEntry{0x100B, "Division by zero"},
    MessageEntry{0x100E, "Out of string space"},
    MessageEntry{0x1018, "Device timeout"},
    MessageEntry{0x1019, "Device fault"},
    MessageEntry{0x101B, "Out of paper"},
    MessageEntry{0x1034, "Bad file name or number"},
    MessageEntry{0x1035, "File not found"},
    MessageEntry{0x1036, "Bad file mode"},
    MessageEntry{0x1037, "File already open"},
    MessageEntry{0x1039, "Device I/O error"},
    MessageEntry{0x103D, "Disk full"},
    MessageEntry{0x103E, "Input past end of file"},
    MessageEntry{0x1040, "Bad file name"},
    MessageEntry{0x1043, "Too many files"},
    MessageEntry{0x1044, "Device unavailable"},
    MessageEntry{0x1046, "Permission denied"},
    MessageEntry{0x1047, "Disk not ready"},
    MessageEntry{0x1048, "Disk-media error"},
    MessageEntry{0x104B, "Path/File access error"},
    MessageEntry{0x104C, "Path not found"},
    MessageEntry{0x10FF, "Unprintable error"},
    MessageEntry{0x8007, "Hit any key to return to system"},
    MessageEntry{0x8008, " in "},
    MessageEntry{0x800B, "module "},
    MessageEntry{0x800C, " at address "},
    MessageEntry{0x9000, "String space corrupt"},
    MessageEntry{0x9800, "Requires DOS 2.10 or later"},
    MessageEntry{0x9803, "DOS memory-arena error"},
    MessageEntry{0x9804, "Far heap corrupt"},
};

constexpr RunTimeError numberedGroup = 0x1000;

// The paragraph the report names as the program's code segment: one value for every run.
constexpr std::uint16_t codeSegment = 0x0E6B;

// Spreads the source files of the program's code over the offsets (FNV-1a, folded to 16 bits).
std::uint16_t fileOffset(std::string_view file) {
  // The directory is left out, so files of the same name in different directories share an offset.
  const std::size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (const char byte : file) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

constexpr unsigned columnStride = 256;
constexpr unsigned stepStride = 85;

}  // namespace

std::string_view messageText(RunTimeError code) {
  const RunTimeError key =
      (code >> 8) == 0 ? static_cast<RunTimeError>(numberedGroup | code) : code;
  for (const MessageEntry& entry : messageTable) {
    if (entry.code == key) return entry.text;
  }
  // Ends after one more call because the table has an entry for 0x10FF; that entry must stay.
  return messageText(message::unprintable);
}

CodeLocation locationOf(CallSite site) {
  if (site.file == nullptr) return CodeLocation{codeSegment, 0};
  // Within one file every line has its own offset, which the call a statement is made of
  // reports. A call inside the statement is moved on by 256 for each column of its line, and a
  // step's call by a third of that for each step: the lister's files are shorter than 256 lines,
  // so no two calls of a line meet (the call-site map's test checks all calls together).
  const unsigned moved = site.line + columnStride * site.column + stepStride * site.step;
  return CodeLocation{codeSegment, static_cast<std::uint16_t>(fileOffset(site.file) + moved)};
}

namespace {

// The run-time base's record of the first error raised; later ones (a close failing in the end
// sequence) keep the first's location in the report, and so the first's words.
std::optional<RaisedError> raisedErrorRecord;

}  // namespace

void raiseRunTimeError(RunTimeError code) {
  const CallSite site = currentStatement();
  if (!raisedErrorRecord) raisedErrorRecord = RaisedError{code, site};
  throw ErrorStop{code, locationOf(site)};
}

std::optional<RaisedError> firstRaisedError() {
  return raisedErrorRecord;
}

void resetRaisedErrorRecord() {
  raisedErrorRecord.reset();
}

}  // namespace kb
