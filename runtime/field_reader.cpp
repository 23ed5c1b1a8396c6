#include "runtime/field_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/byte_group.h"
#include "runtime/errors.h"
#include "runtime/text_channel.h"

namespace kb {
namespace {

// The bytes of the field being read, in one fixed array so that collecting allocates nothing,
// and the room its full 255-byte pieces hold in the text store.
struct FieldCollection {
  std::array<char, maxTextLength> bytes;  // a field is refused when it reaches this length
  std::size_t length = 0;
  std::int32_t room = 0;
};
FieldCollection collection;

constexpr std::size_t pieceSize = 255;
constexpr char blank = ' ';
constexpr char quote = '"';
constexpr char comma = ',';
constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char ctrlZ = 0x1a;

// The bytes that end a run of ordinary bytes, each then handled on its own by the field rules:
// control bytes and one mark, the comma or the quote. A Ctrl-Z is among them everywhere, so that
// a run never reaches past the end of the data, and so is a NUL, the mark after the bytes read.
struct StopBytes {
  std::array<bool, 256> isStop{};
  // The mark with its 0x20 bit cleared. A byte XORed with it is 0x20 or less exactly when it is
  // the mark (which becomes 0x20) or a control byte (which stays one), for a mark from 0x20 to
  // 0x3f: one compare then finds both.
  unsigned char candidateKey = 0;
};

constexpr StopBytes stopBytesOf(char mark, std::string_view controls) {
  StopBytes stops;
  stops.isStop[static_cast<unsigned char>(mark)] = true;
  for (const char byte : controls) stops.isStop[static_cast<unsigned char>(byte)] = true;
  stops.candidateKey = static_cast<unsigned char>(mark ^ 0x20);
  return stops;
}

constexpr StopBytes unquotedStops = stopBytesOf(comma, std::string_view("\r\n\0\x1a", 4));
constexpr StopBytes quotedStops = stopBytesOf(quote, std::string_view("\0\x1a", 2));
static_assert(unquotedStops.candidateKey < 0x20 && quotedStops.candidateKey < 0x20);

// The bytes among sixteen that may be stop bytes: the mark and the control bytes.
unsigned candidateStops(ByteGroup group, const StopBytes& stops) {
  return matchBits((group ^ stops.candidateKey) <= 0x20);
}

// The first stop byte from the group at `from` on, whose candidates are `candidates`. Sixteen
// bytes are looked at once; a control byte that is no stop byte (a tab, say, which is rare) is
// passed over by itself. There is always one: the mark after the data, at the latest.
std::size_t firstStop(const char* block, std::size_t from, unsigned candidates,
                      const StopBytes& stops) {
  for (;;) {
    while (candidates == 0) {
      from += sizeof(ByteGroup);
      candidates = candidateStops(groupAt(block + from), stops);
    }
    const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(candidates));
    if (stops.isStop[static_cast<unsigned char>(block[at])]) return at;
    candidates &= candidates - 1;
  }
}

// How many bytes from the cursor on, within the bytes already read, are not stop bytes.
std::size_t ordinaryRunLength(const TextChannel& channel, const StopBytes& stops) {
  if (!channel.moreData) return 0;
  const char* const block = channel.buffer.data();
  const std::size_t cursor = channel.cursor;
  return firstStop(block, cursor, candidateStops(groupAt(block + cursor), stops), stops) - cursor;
}

// An unquoted field that lies whole inside the block: where its value begins and ends, and
// where the next read begins.
struct FieldInBlock {
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
  std::uint16_t next = 0;
};

// Where the next read begins after the stop byte of an unquoted field at `stop`: past a comma,
// or past a CR and the LF after it, when the block holds the byte after the CR and it is no
// Ctrl-Z. Zero for the other stop bytes (a NUL, which is dropped, an LF, a Ctrl-Z, the mark
// after the data) and for a CR whose next byte is still to be read: the byte-by-byte rules
// take those.
std::size_t nextAfterStop(const TextChannel& channel, std::size_t stop) {
  const char* const block = channel.buffer.data();
  const std::size_t next = stop + 1;
  if (block[stop] == comma) return next;
  if (block[stop] != carriageReturn) return 0;
  if (block[next] == lineFeed) return next + 1;
  return next == channel.filled || block[next] == ctrlZ ? 0 : next;
}

// The first stop byte of an unquoted field from the cursor on.
std::size_t unquotedStopFromCursor(const TextChannel& channel) {
  const char* const block = channel.buffer.data();
  const std::size_t cursor = channel.cursor;
  return firstStop(block, cursor, candidateStops(groupAt(block + cursor), unquotedStops),
                   unquotedStops);
}

// The unquoted field at the cursor when the block holds all of it and all that the field rules
// look at after it: no quote after its leading blanks and tabs; it ends where nextAfterStop
// gives a next read, and it is shorter than a piece, so collecting it seeks no room. Then no
// byte of it is dropped and nothing is read from the file, and its value is taken straight from
// the block. Anything else is left to the byte-by-byte rules (nothing when it is not found
// here). The bytes are looked at once: the first group gives the leading blanks and the first
// candidate stops.
std::optional<FieldInBlock> fieldInBlock(const TextChannel& channel) {
  if (!channel.moreData) return std::nullopt;
  const char* const block = channel.buffer.data();
  const std::size_t cursor = channel.cursor;
  const ByteGroup first = groupAt(block + cursor);
  // The blanks of the first group: the field's own start (rarely, sixteen blanks and more, the
  // last of them, which the tab and blank test below then passes).
  std::size_t start = cursor + static_cast<std::size_t>(std::countr_one(matchBits(first == blank)));
  if (block[start] == quote) return std::nullopt;
  // Blanks are no candidates: the group at the cursor is searched whole.
  const std::size_t stop =
      firstStop(block, cursor, candidateStops(first, unquotedStops), unquotedStops);
  if (stop - start >= pieceSize) return std::nullopt;
  const std::size_t next = nextAfterStop(channel, stop);
  if (next == 0) return std::nullopt;
  if (block[start] == '\t' || block[start] == blank) [[unlikely]] {
    // Leading blanks and tabs are no part of the value either; a quote after them makes it a
    // quoted value, left to the byte-by-byte rules.
    while (start != stop && (block[start] == '\t' || block[start] == blank)) ++start;
    if (start != stop && block[start] == quote) return std::nullopt;
  }
  std::size_t valueEnd = stop;
  while (valueEnd != start && block[valueEnd - 1] == blank) --valueEnd;
  return FieldInBlock{start, valueEnd, static_cast<std::uint16_t>(next)};
}

// Skips the blanks from the cursor on within the bytes already read.
void skipBufferedBlanks(TextChannel& channel) {
  if (!channel.moreData) return;
  // Kept in a local: a store through the channel could otherwise be its buffer's bytes.
  std::uint16_t cursor = channel.cursor;
  while (cursor != channel.filled && channel.buffer[cursor] == blank) ++cursor;
  channel.cursor = cursor;
}

void releaseCollection() {
  textStore::release(collection.room);
  collection.room = 0;
}

// The checks made whenever the field has grown: a field that reaches 32,767 bytes is refused
// before any room is sought for it; the collection's room grows with each full piece of 255.
void checkCollectedLength() {
  const std::size_t length = collection.length;
  if (length >= static_cast<std::size_t>(maxTextLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  if (length % pieceSize == 0) {
    const std::int32_t grown = roomFor(length);
    if (!textStore::tryPlace(grown - collection.room)) {
      raiseRunTimeError(error::outOfStringSpace);
    }
    collection.room = grown;
  }
}

// Adds a byte to the field; a NUL is dropped.
void collect(int byte) {
  if (byte == 0) return;
  collection.bytes[collection.length++] = static_cast<char>(byte);
  checkCollectedLength();
}

// Adds the `length` bytes at the cursor to the field and moves the cursor past them, as
// collecting them one by one would: the run is cut at every length where the checks can act,
// and the cursor stands just after the byte that reached such a length when a check fails.
void collectRun(TextChannel& channel, std::size_t length) {
  while (length > 0) {
    const std::size_t held = collection.length;
    const std::size_t toNextCheck =
        std::min(pieceSize - held % pieceSize, static_cast<std::size_t>(maxTextLength) - held);
    const std::size_t taken = std::min(length, toNextCheck);
    std::memcpy(collection.bytes.data() + held, channel.buffer.data() + channel.cursor, taken);
    collection.length = held + taken;
    channel.cursor = static_cast<std::uint16_t>(channel.cursor + taken);
    length -= taken;
    if (taken == toNextCheck) checkCollectedLength();
  }
}

// After a closing quote: blanks skipped, then a comma, or a CR with the LF after it, consumed.
void finishQuotedField(TextChannel& channel) {
  int byte = readByte(channel);
  while (byte == blank) byte = readByte(channel);
  if (byte == endOfData || byte == comma) return;
  if (byte == carriageReturn) {
    if (readByte(channel) != lineFeed && channel.moreData) putBack(channel);
    return;
  }
  putBack(channel);
}

// Everything up to the closing quote, ordinary bytes taken run by run.
void collectQuotedField(TextChannel& channel) {
  collect(quote);
  for (;;) {
    collectRun(channel, ordinaryRunLength(channel, quotedStops));
    const int byte = readByte(channel);
    if (byte == endOfData) return;
    if (byte == quote) {
      finishQuotedField(channel);
      return;
    }
    collect(byte);
  }
}

// Up to a comma or a line end, starting with `byte`; ordinary bytes taken run by run. A lone
// LF is dropped, and so is a CR right after one.
void collectUnquotedField(TextChannel& channel, int byte) {
  bool afterDroppedLineFeed = false;
  for (; byte != endOfData; byte = readByte(channel)) {
    if (byte == comma) return;
    if (byte == carriageReturn && !afterDroppedLineFeed) {
      if (readByte(channel) != lineFeed && channel.moreData) putBack(channel);
      return;
    }
    afterDroppedLineFeed = byte == lineFeed;
    if (byte != lineFeed && byte != carriageReturn) collect(byte);
    const std::size_t run = ordinaryRunLength(channel, unquotedStops);
    if (run > 0) {
      afterDroppedLineFeed = false;
      collectRun(channel, run);
    }
  }
}

// Collects the rest of the block when the field at the cursor, its leading blanks skipped, runs
// past the block's end: it is not quoted, the block holds no stop byte from the cursor on and
// its rest is shorter than a piece, so collecting it byte by byte would drop nothing and seek no
// room. The cursor is then at the block's end. False, and nothing collected, otherwise.
bool collectedBlockRest(TextChannel& channel) {
  const std::size_t cursor = channel.cursor;
  const std::size_t end = channel.filled;
  if (!channel.moreData || cursor == end || channel.buffer[cursor] == quote ||
      end - cursor >= pieceSize || unquotedStopFromCursor(channel) != end) {
    return false;
  }
  std::memcpy(collection.bytes.data(), channel.buffer.data() + cursor, end - cursor);
  collection.length = end - cursor;
  channel.cursor = static_cast<std::uint16_t>(end);
  return true;
}

// The rest of an unquoted field whose first bytes, all ordinary, are collected and whose next
// byte is the first of the next block: taken straight from that block when the field ends in it
// as one that fieldInBlock takes does, and stays shorter than a piece; else by the byte-by-byte
// rules.
void collectUnquotedRest(TextChannel& channel) {
  if (readByte(channel) != endOfData) {
    putBack(channel);
    const std::size_t cursor = channel.cursor;
    const std::size_t stop = unquotedStopFromCursor(channel);
    const std::size_t next = nextAfterStop(channel, stop);
    if (next != 0 && collection.length + (stop - cursor) < pieceSize) {
      std::memcpy(collection.bytes.data() + collection.length, channel.buffer.data() + cursor,
                  stop - cursor);
      collection.length += stop - cursor;
      channel.cursor = static_cast<std::uint16_t>(next);
      return;
    }
  }
  collectUnquotedField(channel, readByte(channel));
}

// The value of the collected bytes: leading blanks and tabs skipped; a quoted value up to the
// next quote; otherwise the rest less its trailing blanks.
[[gnu::always_inline]] inline std::string_view extractedValue(std::string_view collected) {
  std::size_t first = 0;
  while (first != collected.size() && (collected[first] == blank || collected[first] == '\t')) {
    ++first;
  }
  collected.remove_prefix(first);
  if (collected.empty()) return {};
  if (collected.front() == quote) {
    collected.remove_prefix(1);
    return collected.substr(0, collected.find(quote));
  }
  std::size_t end = collected.size();
  while (end != 0 && collected[end - 1] == blank) --end;
  return collected.substr(0, end);
}

// readField by the byte-by-byte rules, which can fail: it keeps the statement record.
[[gnu::noinline]] Text readFieldChecked(int number, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  skipBufferedBlanks(channel);
  collection.length = 0;
  // Most fields that do not lie whole in the block run past its end: the part of such a field
  // that is in this block is taken at once.
  const bool runsPastBlock = collectedBlockRest(channel);
  int byte = endOfData;
  if (!runsPastBlock) {
    byte = readByte(channel);
    while (byte == blank) {
      skipBufferedBlanks(channel);
      byte = readByte(channel);
    }
    if (byte == endOfData) raiseRunTimeError(error::inputPastEndOfFile);
  }
  try {
    if (runsPastBlock) {
      collectUnquotedRest(channel);
    } else if (byte == quote) {
      collectQuotedField(channel);
    } else {
      collectUnquotedField(channel, byte);
    }
    const std::string_view value = extractedValue({collection.bytes.data(), collection.length});
    // Placed while the collection still holds its room.
    Text field = Text::stored(value);
    releaseCollection();
    return field;
  } catch (...) {
    releaseCollection();
    throw;
  }
}

}  // namespace

bool atEndChecked(int number, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::reading) raiseRunTimeError(error::badFileMode);
  if (nextByteIsBuffered(channel)) return false;
  if (readByte(channel) == endOfData) return true;
  putBack(channel);
  return false;
}

Text readField(int number, CallSite site) {
  // A field that lies in the block, whose value the store has room for, cannot fail: only the
  // other fields need the statement record.
  if (TextChannel* const channel = channelBoundTo(number)) {
    if (const std::optional<FieldInBlock> field = fieldInBlock(*channel);
        field && roomFor(field->valueEnd - field->valueStart) <= textStore::freeRoom()) {
      channel->cursor = field->next;
      return Text::storedFromSlack(
          {channel->buffer.data() + field->valueStart, field->valueEnd - field->valueStart});
    }
  }
  return readFieldChecked(number, site);
}

}  // namespace kb
