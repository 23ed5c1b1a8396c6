#include "runtime/files/field_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/errors/errors.h"
#include "runtime/files/text_channel.h"
#include "runtime/text/byte_group.h"

namespace kb {
namespace {

using namespace fieldRules;

// The bytes of the field being read, in one fixed array so that collecting allocates nothing,
// and the room its full 255-byte pieces hold in the text store. A field is refused when it
// reaches maxTextLength bytes; its value is copied from here sixteen bytes at a time, so the
// array has a group of slack after that.
struct FieldCollection {
  std::array<char, maxTextLength + Text::readSlack> bytes;
  std::size_t length = 0;
  std::int32_t room = 0;
};
FieldCollection collection;

// How many bytes from the cursor on, within the bytes already read, are not stop bytes.
std::size_t ordinaryRunLength(const TextChannel& channel, const StopBytes& stops) {
  if (!channel.moreData) return 0;
  return stopFromCursor(channel, stops) - channel.cursor;
}

// Skips the blanks from the cursor on within the bytes already read: the mark after the data
// is no blank, so the skip ends there at the latest.
void skipBufferedBlanks(TextChannel& channel) {
  if (!channel.moreData) return;
  // Kept in a local: a store through the channel could otherwise be its buffer's bytes.
  std::uint16_t cursor = channel.cursor;
  while (channel.buffer[cursor] == blank) ++cursor;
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
    if (!textStore::tryCharge(grown - collection.room)) {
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

// Collects the bytes of the block from `rest` on as the field's first and moves the cursor to
// the block's end.
void collectBlockRestFrom(TextChannel& channel, std::size_t rest) {
  const std::size_t end = channel.filled;
  copyGroups(collection.bytes.data(), {channel.buffer.data() + rest, end - rest});
  collection.length = end - rest;
  channel.cursor = static_cast<std::uint16_t>(end);
}

// Collects the rest of the block when the field at the cursor, its leading blanks skipped, runs
// past the block's end: it is not quoted, the block holds no stop byte from the cursor on and
// its rest is shorter than a piece, so collecting it byte by byte would drop nothing and seek no
// room. The cursor is then at the block's end. False, and nothing collected, otherwise.
bool collectedBlockRest(TextChannel& channel) {
  const std::size_t cursor = channel.cursor;
  const std::size_t end = channel.filled;
  if (!channel.moreData || cursor == end || channel.buffer[cursor] == quote ||
      end - cursor >= pieceSize || stopFromCursor(channel, unquotedStops) != end) {
    return false;
  }
  collectBlockRestFrom(channel, cursor);
  return true;
}

// The rest of an unquoted field whose first bytes, all ordinary, are collected and whose next
// byte is the first of the next block, which is read here: taken straight from that block when
// the field ends there as fieldInBlock wants it to (nextAfterStop gives the next read) and stays
// shorter than a piece; else by the byte-by-byte rules (a Ctrl-Z, a stop byte that gives no
// next read, goes to them too).
void collectUnquotedRest(TextChannel& channel) {
  if (readNextBlock(channel)) {
    const std::size_t cursor = channel.cursor;
    const std::size_t stop = stopFromCursor(channel, unquotedStops);
    const std::size_t next = nextAfterStop(channel, stop);
    if (next != 0 && collection.length + (stop - cursor) < pieceSize) {
      copyGroups(collection.bytes.data() + collection.length,
                 {channel.buffer.data() + cursor, stop - cursor});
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
  while (first != collected.size() && (collected[first] == blank || collected[first] == tab)) {
    ++first;
  }
  collected.remove_prefix(first);
  // An empty value still points into the collection, which its copy reads a group of.
  if (collected.empty()) return collected;
  if (collected.front() == quote) {
    collected.remove_prefix(1);
    return collected.substr(0, collected.find(quote));
  }
  return textParts::withoutTrailingBlanks(collected);
}

// The value of the collected bytes, its room charged while the collection still holds its own,
// which is given back then. The bytes stay in the collection until the next field is read.
FieldValue collectedValue() {
  const std::string_view value = extractedValue({collection.bytes.data(), collection.length});
  const std::int32_t room = roomFor(value.size());
  textStore::charge(room);
  releaseCollection();
  return {value.data(), static_cast<std::uint32_t>(value.size()), room};
}

}  // namespace

// The byte-by-byte rules keep the statement record: they can fail.
FieldValue readFieldChecked(int number, CallSite site, std::size_t restInBlock) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  // Most fields that do not lie whole in the block run past its end: the part of such a field
  // that is in this block is taken at once, as fieldInBlock found it or found here.
  bool runsPastBlock = true;
  if (restInBlock != noRestInBlock) {
    collectBlockRestFrom(channel, restInBlock);
  } else {
    skipBufferedBlanks(channel);
    collection.length = 0;
    runsPastBlock = collectedBlockRest(channel);
  }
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
    return collectedValue();
  } catch (...) {
    releaseCollection();
    throw;
  }
}

bool atEndChecked(int number, CallSite site) {
  const StatementScope statement(site);
  TextChannel& channel = boundChannel(number);
  if (channel.mode != ChannelMode::reading) raiseRunTimeError(error::badFileMode);
  if (nextByteIsBuffered(channel)) return false;
  if (readByte(channel) == endOfData) return true;
  putBack(channel);
  return false;
}

}  // namespace kb
