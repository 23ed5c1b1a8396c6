#include "runtime/files/line_end_look.h"

#include <cstring>

namespace kb {
namespace {

// The run-time base's record of the finding: the name of the first file read whose first line
// end is an LF alone.
std::string lfOnlyFile;

}  // namespace

void lookAtFirstLineEnd(TextChannel& channel, std::string_view delivered) {
  if (delivered.empty()) return;
  const void* const found = std::memchr(delivered.data(), '\n', delivered.size());
  if (found == nullptr) {
    channel.byteBeforeLook = delivered.back();
    return;
  }
  const std::size_t at =
      static_cast<std::size_t>(static_cast<const char*>(found) - delivered.data());
  const char before = at > 0 ? delivered[at - 1] : channel.byteBeforeLook;
  channel.firstLineEndSeen = true;
  if (before != '\r' && lfOnlyFile.empty()) lfOnlyFile = channel.givenName;
}

const std::string& fileWithLfLineEnds() {
  return lfOnlyFile;
}

void resetLineEndLook() {
  lfOnlyFile.clear();
}

}  // namespace kb
