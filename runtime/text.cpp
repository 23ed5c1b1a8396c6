#include "runtime/text.h"

#include <bit>
#include <cstring>
#include <utility>

#include "runtime/byte_group.h"
#include "runtime/errors.h"

namespace kb {
namespace {

constexpr char blank = ' ';

// The run-time base's record of the text store: what is occupied of its capacity, which is
// fixed. Kept by the textStore functions and by Text only.
struct StoreAccount {
  std::int32_t used = 0;
};
StoreAccount storeAccount;

// The lengths of every text are bounded by the store and by the operations' own checks.
Count countOf(std::size_t length) {
  return static_cast<Count>(length);
}

// The bytes of a pattern that a group of starts is tested on: its first and last bytes, and
// for a pattern of up to three bytes its middle one too, which then makes a compare needless.
// A longer pattern's candidates are compared whole, and pass the two bytes rarely enough that
// a third test costs more than it saves.
template <bool middleToo>
struct PatternProbe {
  std::size_t length, middle;
  ByteGroup first, inside, last;

  explicit PatternProbe(std::string_view pattern)
      : length(pattern.size()),
        middle(pattern.size() / 2),
        first(groupOf(pattern.front())),
        inside(middleToo ? groupOf(pattern[pattern.size() / 2]) : ByteGroup{}),
        last(groupOf(pattern.back())) {}

  // The starts among the sixteen from `from` on at which the probed bytes match.
  unsigned startsAt(const char* from) const {
    ByteGroup matches = (groupAt(from) == first) & (groupAt(from + length - 1) == last);
    if constexpr (middleToo) matches &= groupAt(from + middle) == inside;
    return matchBits(matches);
  }
};
using ShortPatternProbe = PatternProbe<true>;
using LongPatternProbe = PatternProbe<false>;

// Whether the `length` bytes at `at` are those of `pattern`. Both may be read sixteen bytes
// on, as a text's bytes and a start that leaves room for the whole pattern can: a pattern of
// up to sixteen bytes is compared as one group.
bool samePatternAt(const char* at, std::string_view pattern) {
  if (pattern.size() > sizeof(ByteGroup)) {
    return std::memcmp(at + 1, pattern.data() + 1, pattern.size() - 2) == 0;
  }
  const unsigned counted = (1u << pattern.size()) - 1;
  return (~matchBits(groupAt(at) == groupAt(pattern.data())) & counted) == 0;
}

// The search from the group at `group` on, whose further candidate starts are `starts`: each
// candidate is compared whole. Kept apart from the search's fast loop, so that the loop keeps
// its probe in registers.
[[gnu::noinline]] std::size_t searchFromCandidates(std::string_view subject,
                                                   std::string_view pattern, std::size_t group,
                                                   unsigned starts) {
  const std::size_t lastStart = subject.size() - pattern.size();
  const char* const begin = subject.data();
  // The candidates of the first group are compared before the probe is made: the search most
  // often ends among them.
  const auto matchAmong = [&](std::size_t from, unsigned candidates) {
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t start = from + static_cast<std::size_t>(std::countr_zero(candidates));
      if (start > lastStart) return std::string_view::npos - 1;
      if (samePatternAt(begin + start, pattern)) return start;
    }
    return std::string_view::npos;
  };
  constexpr std::size_t noMore = std::string_view::npos - 1;
  std::size_t found = matchAmong(group, starts);
  if (found == noMore) return std::string_view::npos;
  if (found != std::string_view::npos) return found;
  const LongPatternProbe probe(pattern);
  for (group += sizeof(ByteGroup); group <= lastStart; group += sizeof(ByteGroup)) {
    found = matchAmong(group, probe.startsAt(begin + group));
    if (found == noMore) return std::string_view::npos;
    if (found != std::string_view::npos) return found;
  }
  return std::string_view::npos;
}

// Position (from 0) of the first `byte` in `subject`, a text's bytes, which may be read up to
// Text::readSlack bytes past their end; npos when there is none. A one-byte pattern needs
// neither the probe's three bytes nor a compare: sixteen bytes are tested at once.
std::size_t firstOccurrenceOf(std::string_view subject, char byte) {
  const ByteGroup key = groupOf(byte);
  const char* const begin = subject.data();
  for (std::size_t group = 0; group < subject.size(); group += sizeof(ByteGroup)) {
    const unsigned found = matchBits(groupAt(begin + group) == key);
    if (found == 0) continue;
    const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(found));
    return start < subject.size() ? start : std::string_view::npos;
  }
  return std::string_view::npos;
}

// Position (from 0) of the first occurrence of `pattern` (not empty, not longer than `subject`)
// in `subject`, a text's bytes, which may be read up to Text::readSlack bytes past their end;
// npos when there is none. Sixteen starts are tested at once by the probe's bytes.
std::size_t firstOccurrence(std::string_view subject, std::string_view pattern) {
  if (pattern.size() == 1) return firstOccurrenceOf(subject, pattern.front());
  const std::size_t lastStart = subject.size() - pattern.size();
  const char* const begin = subject.data();
  if (pattern.size() <= 3) {
    const ShortPatternProbe probe(pattern);
    for (std::size_t group = 0; group <= lastStart; group += sizeof(ByteGroup)) {
      const unsigned starts = probe.startsAt(begin + group);
      if (starts == 0) continue;
      // The first candidate is the whole pattern: no compare is needed.
      const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(starts));
      return start <= lastStart ? start : std::string_view::npos;
    }
    return std::string_view::npos;
  }
  const LongPatternProbe probe(pattern);
  for (std::size_t group = 0; group <= lastStart; group += sizeof(ByteGroup)) {
    const unsigned starts = probe.startsAt(begin + group);
    if (starts != 0) return searchFromCandidates(subject, pattern, group, starts);
  }
  return std::string_view::npos;
}

// Copies a text's bytes sixteen at a time, front to back: `from` may be read and `to` written
// up to a group past their last byte, as the slack of a text's storage allows.
void copyGroups(char* to, std::string_view from) {
  for (std::size_t at = 0; at < from.size(); at += sizeof(ByteGroup)) {
    const ByteGroup group = groupAt(from.data() + at);
    std::memcpy(to + at, &group, sizeof group);
  }
}

}  // namespace

namespace textStore {
std::int32_t capacity() {
  return textStoreCapacity;
}
std::int32_t used() {
  return storeAccount.used;
}
std::int32_t freeRoom() {
  return textStoreCapacity - storeAccount.used;
}
bool tryPlace(std::int32_t room) {
  if (room > textStoreCapacity - storeAccount.used) return false;
  storeAccount.used += room;
  return true;
}
void place(std::int32_t room) {
  if (!tryPlace(room)) raiseRunTimeError(error::outOfStringSpace);
}
void release(std::int32_t room) {
  storeAccount.used -= room;
  if (storeAccount.used < 0) raiseRunTimeError(error::stringSpaceCorrupt);
}
void reset() {
  storeAccount = StoreAccount{};
}
}  // namespace textStore

void Text::dispose() noexcept {
  storeAccount.used -= room_;
  if (hasBlock()) delete[] data_;
}

// Builds texts in place: the bytes are written straight into the new text, so no intermediate
// string is made, and results that can take over their operand's bytes do.
struct TextBuilder {
  // Places `room` bytes in the store; 14 when they are not free.
  static void charge(std::int32_t room) {
    if (room > textStoreCapacity - storeAccount.used) [[unlikely]] {
      raiseRunTimeError(error::outOfStringSpace);
    }
    storeAccount.used += room;
  }

  // A stored text of `length` bytes, its room placed, its bytes for the caller to write.
  static Text placed(std::size_t length) {
    Text text(length, Text::Uncharged{});
    const std::int32_t room = roomFor(length);
    charge(room);
    text.room_ = room;
    return text;
  }

  static Text stored(std::string_view bytes) {
    Text text = placed(bytes.size());
    if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
    return text;
  }

  // As stored(), for bytes that lie within a text's own bytes and end no further than they
  // do, so they may be read a group past their end.
  static Text storedFromText(std::string_view bytes) {
    Text text = placed(bytes.size());
    copyGroups(text.data_, bytes);
    return text;
  }

  // As storedFromText(), in room that the caller has found free: it is taken unchecked.
  static Text storedInFreeRoom(std::string_view bytes) {
    Text text(bytes.size(), Text::Uncharged{});
    text.room_ = roomFor(bytes.size());
    storeAccount.used += text.room_;
    copyGroups(text.data_, bytes);
    return text;
  }

  static Text joined(std::string_view left, std::string_view right) {
    Text text = placed(left.size() + right.size());
    // Both are texts' bytes; what the left's last group writes past it, the right's overwrites.
    copyGroups(text.data_, left);
    copyGroups(text.data_ + left.size(), right);
    return text;
  }

  static Text filled(std::size_t count, char byte) {
    Text text = placed(count);
    std::memset(text.data_, byte, count);
    return text;
  }

  // The result of an operation on `operand`, an operation's result: the bytes `part` (which lie
  // inside the operand) are placed as a new text while the operand still occupies its room,
  // then the operand's room is given back. The operand's storage holds the result.
  static Text partOf(Text&& operand, std::string_view part) {
    if (part.empty()) {
      operand = Text();
      return Text();
    }
    const std::int32_t room = roomFor(part.size());
    charge(room);
    storeAccount.used -= operand.room_;
    if (part.data() != operand.data_) std::memmove(operand.data_, part.data(), part.size());
    operand.size_ = static_cast<std::uint32_t>(part.size());
    operand.room_ = room;
    return std::move(operand);
  }

  // `left`, an operation's result, followed by `right`: placed while `left` still occupies its
  // room, which is given back afterwards. The bytes are added to `left`'s own storage when it
  // has room for them.
  static Text appended(Text&& left, std::string_view right) {
    const std::size_t length = left.size_ + right.size();
    if (left.hasBlock() || length > Text::inlineCapacity) {
      Text result = joined(left.bytes(), right);
      left = Text();
      return result;
    }
    const std::int32_t room = roomFor(length);
    charge(room);
    storeAccount.used -= left.room_;
    copyGroups(left.data_ + left.size_, right);
    left.size_ = static_cast<std::uint32_t>(length);
    left.room_ = room;
    return std::move(left);
  }

  // A stored copy of `value` is placed while the destination's old text still occupies its
  // room, which is released afterwards. The destination's own storage takes the bytes.
  static void copyInto(Text& destination, const Text& value) {
    const std::int32_t room = roomFor(value.size());
    charge(room);
    if (&destination != &value) {
      const std::string_view bytes = value.bytes();
      if (bytes.size() <= Text::inlineCapacity) {
        if (destination.hasBlock()) delete[] destination.data_;
        destination.data_ = destination.inline_;
      } else {
        char* block = nullptr;
        try {
          block = new char[bytes.size() + Text::readSlack];
        } catch (...) {
          storeAccount.used -= room;
          throw;
        }
        if (destination.hasBlock()) delete[] destination.data_;
        destination.data_ = block;
      }
      copyGroups(destination.data_, bytes);
      destination.size_ = static_cast<std::uint32_t>(bytes.size());
    }
    storeAccount.used -= destination.room_;
    destination.room_ = room;
  }
};

Text::Text(std::size_t length, Uncharged) : size_(static_cast<std::uint32_t>(length)) {
  if (length > inlineCapacity) data_ = new char[length + readSlack];
}

// The room is placed before the bytes are copied.
Text::Text(std::string bytes) : Text(TextBuilder::stored(bytes)) {}

Text Text::stored(std::string_view bytes) {
  return TextBuilder::stored(bytes);
}

Text Text::storedInFreeRoom(std::string_view bytes) {
  return TextBuilder::storedInFreeRoom(bytes);
}

Text Text::constant(std::string_view bytes) {
  Text text(bytes.size(), Uncharged{});
  if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
  return text;
}

Text::Text(const Text& other) : Text(TextBuilder::stored(other.bytes())) {}

// A constant handed over as a result is still a constant: the destination stores a copy. Only
// this can fail, so only this keeps the statement record.
void assignConstant(Text& destination, const Text& constant, CallSite site) {
  const StatementScope statement(site);
  TextBuilder::copyInto(destination, constant);
}

void assign(Text& destination, const Text& value, CallSite site) {
  const StatementScope statement(site);
  TextBuilder::copyInto(destination, value);
}

Count findText(const Text& subject, const Text& pattern, CallSite) {
  // One test for an empty pattern and one longer than the subject: an empty pattern is found
  // at 1 in any text but the empty one.
  if (pattern.size() - 1 >= subject.size()) return pattern.empty() && !subject.empty() ? 1 : 0;
  const std::size_t start = firstOccurrence(subject.bytes(), pattern.bytes());
  return start == std::string_view::npos ? 0 : countOf(start + 1);
}

namespace {

// The bytes that leftText, rightText, trimLeft and trimRight take from their text.
std::string_view leftPart(std::string_view text, Count count) {
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  return text.substr(0, static_cast<std::size_t>(count));
}

std::string_view rightPart(std::string_view text, Count count) {
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  const std::size_t wanted = static_cast<std::size_t>(count);
  return wanted >= text.size() ? text : text.substr(text.size() - wanted);
}

std::string_view withoutLeadingBlanks(std::string_view text) {
  std::size_t first = 0;
  while (first != text.size() && text[first] == blank) ++first;
  return text.substr(first);
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  std::size_t end = text.size();
  while (end != 0 && text[end - 1] == blank) --end;
  return text.substr(0, end);
}

void checkJoinedLength(std::size_t left, std::size_t right) {
  if (left + right > static_cast<std::size_t>(maxTextLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
}

}  // namespace

Text leftText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  return TextBuilder::storedFromText(leftPart(text.bytes(), count));
}

TextPart rightText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  const std::string_view part = rightPart(text.bytes(), count);
  const std::int32_t room = roomFor(part.size());
  TextBuilder::charge(room);
  return TextPart(text, part, room);
}

TextPart::~TextPart() {
  storeAccount.used -= room_;
}

void assign(Text& destination, TextPart&& part, CallSite) {
  const std::string_view bytes = part.bytes_;
  if (&destination != part.source_) {
    // The bytes go where the destination keeps them: inline when they fit, else a block.
    char* storage = destination.inline_;
    if (bytes.size() > Text::inlineCapacity) storage = new char[bytes.size() + Text::readSlack];
    if (destination.hasBlock()) delete[] destination.data_;
    destination.data_ = storage;
  }
  // Back to its own operand: the part is the operand's last bytes, moved to its front; the
  // storage it has keeps room for them and its slack.
  // Sixteen bytes at a time, front to back: the part lies after the front of its own operand
  // (so no group is written over bytes not yet read), both may be read and written up to a
  // group past their last byte (the slack of a text's storage), and a part is short.
  if (!bytes.empty() && bytes.data() != destination.data_) {
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(ByteGroup)) {
      const ByteGroup group = groupAt(bytes.data() + at);
      std::memcpy(destination.data_ + at, &group, sizeof group);
    }
  }
  destination.size_ = static_cast<std::uint32_t>(bytes.size());
  storeAccount.used -= destination.room_;
  destination.room_ = part.room_;
  part.room_ = 0;
}

Text trimLeft(const Text& text, CallSite site) {
  const StatementScope statement(site);
  return TextBuilder::storedFromText(withoutLeadingBlanks(text.bytes()));
}

Text trimRight(const Text& text, CallSite site) {
  const StatementScope statement(site);
  return TextBuilder::storedFromText(withoutTrailingBlanks(text.bytes()));
}

Text joinText(const Text& left, const Text& right, CallSite site) {
  const StatementScope statement(site);
  checkJoinedLength(left.size(), right.size());
  return TextBuilder::joined(left.bytes(), right.bytes());
}

Text leftText(Text&& text, Count count, CallSite site) {
  const StatementScope statement(site);
  const std::string_view part = leftPart(text.bytes(), count);
  return TextBuilder::partOf(std::move(text), part);
}

Text rightText(Text&& text, Count count, CallSite site) {
  const StatementScope statement(site);
  const std::string_view part = rightPart(text.bytes(), count);
  return TextBuilder::partOf(std::move(text), part);
}

Text trimLeft(Text&& text, CallSite site) {
  const StatementScope statement(site);
  const std::string_view part = withoutLeadingBlanks(text.bytes());
  return TextBuilder::partOf(std::move(text), part);
}

Text trimRight(Text&& text, CallSite site) {
  const StatementScope statement(site);
  const std::string_view part = withoutTrailingBlanks(text.bytes());
  return TextBuilder::partOf(std::move(text), part);
}

Text joinText(Text&& left, const Text& right, CallSite site) {
  const StatementScope statement(site);
  checkJoinedLength(left.size(), right.size());
  return TextBuilder::appended(std::move(left), right.bytes());
}

Text repeatChar(Count count, const Text& text, CallSite site) {
  const StatementScope statement(site);
  if (text.empty() || count < 0) raiseRunTimeError(error::illegalFunctionCall);
  return TextBuilder::filled(static_cast<std::size_t>(count), text.bytes().front());
}

}  // namespace kb
