// The field rules read the plainest way: one byte at a time, each byte handled by the rule that
// names it, the collected bytes kept in a string. It shares the channel's block read and the
// text store with the field reader and none of its ways of reading, so the differential test
// compares two readings of the rules.
#include "testing/reference_field_reader.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/errors/errors.h"
#include "runtime/files/text_channel.h"

namespace kb::reference {
namespace {

constexpr int ctrlZByte = 0x1a;
constexpr std::size_t bytesPerPiece = 255;

// Reading one byte: the end of the data once it has been met; a new block when the block is
// used up (none: the end); a Ctrl-Z ends the data for good and the cursor stays on it.
int nextByte(TextChannel& channel) {
  if (!channel.moreData) return endOfData;
  if (channel.cursor == channel.filled && !readNextBlock(channel)) return endOfData;
  const int byte = static_cast<unsigned char>(channel.buffer[channel.cursor]);
  if (byte == ctrlZByte) {
    channel.moreData = false;
    return endOfData;
  }
  channel.cursor = static_cast<std::uint16_t>(channel.cursor + 1);
  return byte;
}

void stepBack(TextChannel& channel) {
  channel.cursor = static_cast<std::uint16_t>(channel.cursor - 1);
}

// The bytes collected for one field and the room they hold: each full piece of 255 bytes is
// joined to the collected text, which then holds the room of its whole length. The room goes
// back to the store when the field is done, whether it was read or failed.
class CollectedBytes {
 public:
  CollectedBytes() = default;
  CollectedBytes(const CollectedBytes&) = delete;
  CollectedBytes& operator=(const CollectedBytes&) = delete;
  ~CollectedBytes() { textStore::release(room_); }

  // A NUL is dropped; a field of 32,767 bytes is refused (5) before a piece seeks room (14).
  void add(int byte) {
    if (byte == 0) return;
    bytes_ += static_cast<char>(byte);
    if (bytes_.size() >= static_cast<std::size_t>(maxTextLength)) {
      raiseRunTimeError(error::illegalFunctionCall);
    }
    if (bytes_.size() % bytesPerPiece != 0) return;
    const std::int32_t joined = roomFor(bytes_.size());
    if (!textStore::tryCharge(joined - room_)) raiseRunTimeError(error::outOfStringSpace);
    room_ = joined;
  }

  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::int32_t room_ = 0;
};

// After a CR that ends a field: an LF right after it is consumed, any other byte is left.
void consumeLineFeedAfterCarriageReturn(TextChannel& channel) {
  const int byte = nextByte(channel);
  if (byte != '\n' && byte != endOfData) stepBack(channel);
}

// After the closing quote: blanks are skipped; then a comma is consumed, a CR is consumed with
// an LF after it, the end of the data ends the field, and any other byte is left.
void finishAfterClosingQuote(TextChannel& channel) {
  int byte = nextByte(channel);
  while (byte == ' ') byte = nextByte(channel);
  if (byte == '\r') {
    consumeLineFeedAfterCarriageReturn(channel);
  } else if (byte != ',' && byte != endOfData) {
    stepBack(channel);
  }
}

// The opening quote and every byte after it up to the closing quote or the end of the data.
void collectQuotedField(TextChannel& channel, CollectedBytes& collected) {
  collected.add('"');
  for (int byte = nextByte(channel); byte != endOfData; byte = nextByte(channel)) {
    if (byte == '"') {
      finishAfterClosingQuote(channel);
      return;
    }
    collected.add(byte);
  }
}

// From `first` up to a comma, a CR or the end of the data. An LF is dropped, and so is a CR
// that comes right after a dropped LF.
void collectUnquotedField(TextChannel& channel, int first, CollectedBytes& collected) {
  bool lineFeedJustDropped = false;
  for (int byte = first; byte != endOfData; byte = nextByte(channel)) {
    if (byte == ',') return;
    if (byte == '\r' && !lineFeedJustDropped) {
      consumeLineFeedAfterCarriageReturn(channel);
      return;
    }
    if (byte != '\n' && byte != '\r') collected.add(byte);
    lineFeedJustDropped = byte == '\n';
  }
}

// The value of the collected bytes: past the leading blanks and tabs, either the bytes after a
// quote up to the next quote (or the end), or the rest without its trailing blanks.
std::string valueOf(std::string_view collected) {
  std::size_t from = 0;
  while (from < collected.size() && (collected[from] == ' ' || collected[from] == '\t')) from++;
  std::string value;
  if (from < collected.size() && collected[from] == '"') {
    for (std::size_t at = from + 1; at < collected.size() && collected[at] != '"'; at++) {
      value += collected[at];
    }
    return value;
  }
  value = collected.substr(from);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

}  // namespace

Text readField(int number) {
  TextChannel& channel = boundChannel(number);
  int byte = nextByte(channel);
  while (byte == ' ') byte = nextByte(channel);
  if (byte == endOfData) raiseRunTimeError(error::inputPastEndOfFile);
  CollectedBytes collected;
  if (byte == '"') {
    collectQuotedField(channel, collected);
  } else {
    collectUnquotedField(channel, byte, collected);
  }
  // The value is placed while the collected bytes still hold their room.
  return Text::stored(valueOf(collected.bytes()));
}

}  // namespace kb::reference
