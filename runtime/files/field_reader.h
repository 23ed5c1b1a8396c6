// Reading a text file field by field: a field ends at a comma, at a line end or at the end of
// the data, and comes with its leading blanks and tabs and its trailing blanks removed; a field
// that begins with a double quote runs to the next one.
#pragma once

#include "runtime/errors/call_site.h"
#include "runtime/files/field_in_block.h"
#include "runtime/files/text_channel.h"
#include "runtime/text/text.h"

namespace kb {

// True when the next byte of the data is already in the block: then it is not the end. Only a
// reading channel has more data, so this also tells that the channel is one.
inline bool nextByteIsBuffered(const TextChannel& channel) {
  return channel.moreData && channel.cursor != channel.filled &&
         channel.buffer[channel.cursor] != fieldRules::ctrlZ;
}

// atEnd with its checks, each of which can fail, and the block read, which can too.
bool atEndChecked(int number, CallSite site);

// True when the next byte would be the end of the data. Consumes nothing. The common case, a
// reading channel whose next byte is in the block, cannot fail and is kept inline; only the
// other cases need the statement record.
inline bool atEnd(int number, CallSite site = CallSite::here()) {
  if (nextByteIsBuffered(channelForInlinePath(number))) return false;
  return atEndChecked(number, site);
}

// The bytes a field's value is taken from, in the channel's block or in the field reader's own
// collection, stand as a part of this text, which is never assigned to: the value is copied
// once, straight into the text it is assigned to, and holds the room charged for it until then.
// Like any part it can be used only within the statement that read it (text_results.h), before
// the next read moves the block or the collection on: each read counts as a change of this text,
// so a debug build finds a field used after the next read.
inline const Text fieldValueSource;

// Where a field's value lies and the room charged for it: small enough to come back from a call
// in registers.
struct FieldValue {
  const char* bytes;
  std::uint32_t size;
  std::int32_t room;
};

// readField by the byte-by-byte rules, which can fail. The value is left in the field reader's
// collection, its room charged. A field whose rest in the block fieldInBlock has found (its
// restInBlock, else noRestInBlock) is taken with the same reads, charges and failures, without
// looking at that rest again.
FieldValue readFieldChecked(int number, CallSite site, std::size_t restInBlock);

// The next field's value, its room charged. A field that lies in the block, whose value the
// store has room for, cannot fail: it is taken inline and needs no statement record. When the
// store has no room, the byte-by-byte rules take the field and raise error::outOfStringSpace
// as its value is charged, the cursor then after the field.
[[gnu::always_inline]] inline FieldValue nextFieldValue(int number, CallSite site) {
  TextChannel& channel = channelForInlinePath(number);
  std::size_t restInBlock = fieldRules::noRestInBlock;
  if (const std::optional<fieldRules::FieldInBlock> field =
          fieldRules::fieldInBlock(channel, restInBlock)) {
    const std::size_t length = field->valueEnd - field->valueStart;
    const std::int32_t room = roomFor(length);
    if (textStore::tryCharge(room)) {
      channel.cursor = field->next;
      return {channel.buffer.data() + field->valueStart, static_cast<std::uint32_t>(length), room};
    }
  }
  return readFieldChecked(number, site, restInBlock);
}

// The next field: up to a comma, a line end or the end of the data, leading blanks and tabs and
// trailing blanks removed. The value is a part of the bytes read, charged in the store, copied
// once when assigned.
[[nodiscard, gnu::always_inline]] inline TextPart readField(int number,
                                                            CallSite site = CallSite::nested()) {
  fieldValueSource.noteChange();
  const FieldValue value = nextFieldValue(number, site);
  return TextPart(fieldValueSource, {value.bytes, value.size}, value.room);
}

}  // namespace kb
