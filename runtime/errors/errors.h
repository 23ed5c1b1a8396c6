// Run-time errors: the message codes, their texts, and the one way a failing operation stops the
// program. Nothing in the program catches a run-time error on its way to the top.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/errors/call_site.h"

namespace kb {

// A message code: high byte the message group, low byte the number within it. The numbered
// errors of the run-time operations are raised as the plain number (group 0).
using RunTimeError = std::uint16_t;

namespace error {
inline constexpr RunTimeError illegalFunctionCall = 5;
inline constexpr RunTimeError overflow = 6;
inline constexpr RunTimeError outOfMemory = 7;
inline constexpr RunTimeError divisionByZero = 11;
inline constexpr RunTimeError outOfStringSpace = 14;
inline constexpr RunTimeError deviceTimeout = 24;
inline constexpr RunTimeError deviceFault = 25;
inline constexpr RunTimeError outOfPaper = 27;
inline constexpr RunTimeError badFileNameOrNumber = 52;
inline constexpr RunTimeError fileNotFound = 53;
inline constexpr RunTimeError badFileMode = 54;
inline constexpr RunTimeError fileAlreadyOpen = 55;
inline constexpr RunTimeError deviceIoError = 57;
inline constexpr RunTimeError diskFull = 61;
inline constexpr RunTimeError inputPastEndOfFile = 62;
inline constexpr RunTimeError badFileName = 64;
inline constexpr RunTimeError tooManyFiles = 67;
inline constexpr RunTimeError deviceUnavailable = 68;
inline constexpr RunTimeError permissionDenied = 70;
inline constexpr RunTimeError diskNotReady = 71;
inline constexpr RunTimeError diskMediaError = 72;
inline constexpr RunTimeError pathFileAccessError = 75;
inline constexpr RunTimeError pathNotFound = 76;

inline constexpr RunTimeError stringSpaceCorrupt = 0x9000;
}  // namespace error

// Pieces of the report and the key prompt, looked up in the message table like every message.
namespace message {
inline constexpr RunTimeError hitAnyKey = 0x8007;
inline constexpr RunTimeError in = 0x8008;
inline constexpr RunTimeError module = 0x800B;
inline constexpr RunTimeError atAddress = 0x800C;
inline constexpr RunTimeError unprintable = 0x10FF;
}  // namespace message

// Codes below this get " in " before the location.
inline constexpr RunTimeError firstCodeWithoutIn = 0x9400;
// Codes below this get the location and the key prompt.
inline constexpr RunTimeError firstStartUpCode = 0x9800;

// The text of a message code; "Unprintable error" for a code without an entry. Numbered errors
// (group 0) are looked up under group 0x10.
std::string_view messageText(RunTimeError code);

// The point in the program's code that the report names: segment and offset.
struct CodeLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  bool operator==(const CodeLocation&) const = default;
};

// The location of a call site: one segment for the whole run, and an offset that tells the call
// sites apart and is the same from run to run.
CodeLocation locationOf(CallSite site);

// What travels from a failing operation to the top of the program.
struct ErrorStop {
  RunTimeError code;
  CodeLocation location;
};

// Raises a run-time error at the statement in progress. Does not return.
[[noreturn]] void raiseRunTimeError(RunTimeError code);

// The first run-time error raised in the run and the call site of its statement, the one the
// report's address names: what the line in words after the report tells of.
struct RaisedError {
  RunTimeError code = 0;
  CallSite site;
};
std::optional<RaisedError> firstRaisedError();
// Forgets it, as at program start (resetRunTimeRecords).
void resetRaisedErrorRecord();

}  // namespace kb
