// Reads arbitrary bytes field by field, as the passes read the callers log and the transfer
// file, and checks what every field may and may not hold, that the reading ends, and that the
// text store is empty again once the channel is closed and the fields are gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/files/text_file.h"
#include "runtime/program/run_time_records.h"
#include "runtime/system/system.h"
#include "runtime/text/text.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

constexpr int fileNumber = 1;
constexpr char ctrlZ = '\x1a';

[[noreturn]] void fail(const char* what, std::size_t where) {
  std::fprintf(stderr, "read_field_fuzz: %s (at byte %zu)\n", what, where);
  std::abort();
}

void require(bool holds, const char* what, std::size_t where = 0) {
  if (!holds) fail(what, where);
}

// How far the channel has consumed the file: the bytes the system has delivered so far, less
// those fetched but not yet put into the block and those of the block not handed out yet.
std::size_t consumed(FakeSystem& fake, std::size_t fileSize) {
  const TextChannel* channel = channelBoundTo(fileNumber);
  require(channel != nullptr, "the channel is no longer bound");
  const std::size_t delivered = std::min(
      fileSize, static_cast<std::size_t>(fake.count(FakeSystem::Call::read)) * regularFileReadSize);
  const std::size_t fetchedLeft = channel->fetchedEnd - channel->fetchedAt;
  require(channel->cursor <= channel->filled && channel->filled + fetchedLeft <= delivered,
          "cursor or filled out of range");
  return delivered - fetchedLeft - channel->filled + channel->cursor;
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char byte : part) {
    while (at < whole.size() && whole[at] != byte) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// True when the bytes a read consumed start, past what reading drops or skips, with a double
// quote: only then may the field keep blanks at its ends and line-end bytes inside.
bool beganWithQuote(std::string_view span) {
  for (const char byte : span) {
    if (byte == ' ' || byte == '\t' || byte == '\0' || byte == '\n' || byte == '\r') continue;
    return byte == '"';
  }
  return false;
}

void checkField(std::string_view field, std::string_view span, std::size_t start) {
  require(!span.empty(), "a read consumed nothing", start);
  require(isSubsequence(field, span), "field bytes are not a subsequence of what was read", start);
  require(field.find('\0') == std::string_view::npos, "NUL in a field", start);
  require(field.find(ctrlZ) == std::string_view::npos, "Ctrl-Z in a field", start);
  if (beganWithQuote(span)) {
    require(field.find('"') == std::string_view::npos, "double quote in a quoted field", start);
    return;
  }
  require(field.find_first_of("\r\n") == std::string_view::npos, "line end in a field", start);
  if (!field.empty()) {
    require(field.front() != ' ' && field.front() != '\t', "leading blank or tab", start);
    require(field.back() != ' ', "trailing blank", start);
  }
}

void readAllFields(const std::string& input) {
  FakeSystem fake;
  const SystemOverride inForce(fake);
  resetRunTimeRecords();
  fake.addFile("F", input);
  const std::string_view bytes(input);
  const std::size_t dataEnd = std::min(bytes.size(), bytes.find(ctrlZ));

  std::vector<Text> fields;
  try {
    openForInput(fileNumber, Text::constant("F"));
    std::size_t reads = 0;
    std::size_t start = 0;
    while (!atEnd(fileNumber)) {
      require(++reads <= input.size() + 2, "reading does not end");
      require(consumed(fake, bytes.size()) == start, "atEnd consumed a byte", start);
      try {
        fields.push_back(readField(fileNumber));
      } catch (const ErrorStop& stop) {
        if (stop.code == error::inputPastEndOfFile) {
          require(
              bytes.substr(start, dataEnd - start).find_first_not_of(' ') == std::string_view::npos,
              "62 with more than blanks left", start);
        }
        throw;
      }
      const std::size_t end = consumed(fake, bytes.size());
      require(end > start && end <= dataEnd, "a read went backwards or past the data", start);
      checkField(fields.back().bytes(), bytes.substr(start, end - start), start);
      start = end;
    }
    require(start == dataEnd, "atEnd true before the end of the data", start);
    require(atEnd(fileNumber), "atEnd went back to false", start);
  } catch (const ErrorStop& stop) {
    if (stop.code != error::inputPastEndOfFile && stop.code != error::illegalFunctionCall &&
        stop.code != error::outOfStringSpace) {
      std::fprintf(stderr, "read_field_fuzz: unexpected error %u %s\n", stop.code,
                   std::string(messageText(stop.code)).c_str());
      std::abort();
    }
  }
  closeAll();
  fields.clear();
  require(textStore::used() == 0, "text store not empty after close");
  require(fake.openDescriptors().empty(), "a descriptor left open");
}

}  // namespace
}  // namespace kb

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kb::readAllFields(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
