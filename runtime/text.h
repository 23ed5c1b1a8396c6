// Text values, the text store that holds them, and the string operations of the lister.
//
// A text value is a byte string of 0 to 32,767 bytes. Every stored text occupies room in one
// store of fixed capacity: a text of n bytes takes n + 2 bytes (n even) or n + 3 (n odd), the
// empty text nothing, a constant nothing until it is copied into a variable. Open files take
// their room from the same store. The store is kept as an account beside the bytes themselves,
// so free room is never lost to fragmentation.
//
// A text keeps its bytes inside itself up to `Text::inlineCapacity` bytes (the fields and
// records of the two passes nearly all fit), and in a block of its own beyond that. A move
// hands over the block, or copies the inline bytes whole. A constant of the program has a block
// whatever its length: after its bytes it keeps the groups that a search for it compares with.
//
// A cut, trim or join of variables' texts is a part or a join: its room is placed in the store
// when the operation runs, as for any result, but its bytes are copied only once, into the
// text that is assigned it (or into a text of its own where an operation takes a text).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/byte_group.h"
#include "runtime/call_site.h"
#include "runtime/errors.h"

namespace kb {

// A 16-bit signed count, as the string operations take and return it.
using Count = std::int16_t;
// A numeric working value of the lister: IEEE single precision.
using Number = float;

inline constexpr std::int32_t textStoreCapacity = 57194;
inline constexpr std::int32_t maxTextLength = 32767;

// Room that a stored text of `length` bytes occupies.
// The length and its two bytes rounded up to even, chosen without a branch: 0 for no bytes.
constexpr std::int32_t roomFor(std::size_t length) {
  const auto rounded = static_cast<std::int32_t>((length + 3) & ~std::size_t{1});
  return length == 0 ? 0 : rounded;
}

// Raises `code` for the lister's statement at `site`: the text operations keep the statement
// record only on the way to a failure (see text.cpp).
[[noreturn]] void raiseForStatement(CallSite site, RunTimeError code);

// The account of the text store: what is occupied of its capacity, and what is free. The
// account itself is the run-time base's own record, defined in text.cpp; the text operations
// that are kept inline here place and release room on it by arithmetic.
namespace textStore {
struct Account {
  std::int32_t used = 0;
};
extern Account account;
// Places `room` bytes for the statement at `site`; 14 there when they are not free.
// The sum cannot overflow: what is used is at most the capacity, a room at most 32,770.
inline void charge(std::int32_t room, CallSite site) {
  const std::int32_t used = account.used + room;
  if (used > textStoreCapacity) [[unlikely]] {
    raiseForStatement(site, error::outOfStringSpace);
  }
  account.used = used;
}

std::int32_t capacity();
std::int32_t used();
std::int32_t freeRoom();
// Seeks `room` bytes; false (and nothing changed) when they are not free.
bool tryPlace(std::int32_t room);
// Seeks `room` bytes; raises 14 "Out of string space" when they are not free.
void place(std::int32_t room);
// Gives `room` bytes back; raises the store's own "String space corrupt" when more is given
// back than was ever placed.
void release(std::int32_t room);
// Empties the store: every text released and the capacity as at start (program start, tests).
void reset();
}  // namespace textStore

class TextPart;

class Text {
 public:
  // Bytes a text holds inside itself; longer texts have a block of their own.
  static constexpr std::size_t inlineCapacity = 96;
  // Bytes after a text's last byte that may be read (never written) by searches that look at
  // sixteen bytes at a time: both the inline bytes and a block have them.
  static constexpr std::size_t readSlack = 16;

  Text() noexcept {}
  // A stored text: its room is sought in the store first (14 when there is none).
  explicit Text(std::string bytes);
  // A stored copy of `bytes`: its room is sought in the store first (14 when there is none).
  static Text stored(std::string_view bytes);
  // As stored(), for a caller that has found its room free (roomFor(bytes.size()) at most
  // textStore::freeRoom()), so that it cannot fail, and for bytes that may be read `readSlack`
  // bytes past their end: they are copied sixteen at a time.
  static Text storedInFreeRoom(std::string_view bytes);
  // A constant of the program: occupies nothing until it is copied.
  static Text constant(std::string_view bytes);
  // A constant that is not empty keeps its bytes in a block of its own, followed by their slack
  // and its probe: the two groups that a search for the constant compares a text's bytes with,
  // sixteen copies of its first byte and then sixteen of its last. Bytes of the probe:
  static constexpr std::size_t probeSize = 2 * readSlack;

  // A copy is a stored text of its own.
  Text(const Text& other);
  // A move hands the room over with the bytes; the source is left empty.
  Text(Text&& other) noexcept { takeOver(other); }
  Text& operator=(Text&& other) noexcept {
    if (this != &other) {
      giveBack();
      takeOver(other);
    }
    return *this;
  }
  // Assigning a copy can fail for lack of room, so it goes through assign().
  Text& operator=(const Text&) = delete;
  // Gives the room and the block back and leaves the text empty, as assigning it an empty text
  // does, with no empty text made to be moved from.
  void clear() noexcept {
    giveBack();
    data_ = inline_;
    size_ = 0;
    room_ = 0;
  }
  ~Text() { giveBack(); }

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room this value occupies in the store (0 for the empty text and for constants).
  std::int32_t room() const { return room_; }
  // The probe of a text that is not empty and occupies no room, a constant: it lies after the
  // constant's bytes and their slack, and goes with them when the text is moved.
  const char* constantProbe() const { return data_ + size_ + readSlack; }

 private:
  // The operations build their results in place through it.
  friend struct TextBuilder;
  friend class TextPart;
  friend void assign(Text& destination, TextPart&& part, CallSite site);
  template <std::size_t>
  friend class JoinedText;

  struct Uncharged {};
  // Frees the block and gives the text storage for `length` bytes: inline when they fit, else
  // a new block. Its bytes and room are as they were.
  void replaceStorage(std::size_t length);
  // A text of `length` bytes, not yet written, charged nothing.
  Text(std::size_t length, Uncharged);

  bool hasBlock() const { return data_ != inline_; }
  // Gives the room back to the store and frees the block; the text is left as it was. The
  // room is given back by arithmetic, also when it is 0: a test would cost more.
  void giveBack() noexcept {
    textStore::account.used -= room_;
    if (hasBlock()) freeBlock();
  }
  void freeBlock() noexcept;
  // Takes the bytes and the room of `other`, leaving it empty; this text holds nothing.
  void takeOver(Text& other) noexcept {
    size_ = other.size_;
    room_ = other.room_;
    if (other.hasBlock()) {
      data_ = other.data_;
    } else {
      data_ = inline_;
      // Most texts are short: their bytes go in one or two fixed-size copies, the first made
      // without a test (both texts' inline bytes are there to copy, also for an empty text).
      constexpr std::size_t veryShortText = 32;
      constexpr std::size_t shortText = 64;
      std::memcpy(inline_, other.inline_, veryShortText);
      if (size_ > veryShortText) {
        std::memcpy(inline_ + veryShortText, other.inline_ + veryShortText,
                    shortText - veryShortText);
      }
      if (size_ > shortText) {
        std::memcpy(inline_ + shortText, other.inline_ + shortText, sizeof inline_ - shortText);
      }
    }
    other.data_ = other.inline_;
    other.size_ = 0;
    other.room_ = 0;
  }

  char* data_ = inline_;
  std::uint32_t size_ = 0;
  std::int32_t room_ = 0;
  char inline_[inlineCapacity + readSlack];
};

namespace textParts {
// Copies one group of sixteen bytes, read whole before any is written.
inline void copyGroup(char* to, const char* from) {
  char bytesOfGroup[Text::readSlack];
  std::memcpy(bytesOfGroup, from, sizeof bytesOfGroup);
  std::memcpy(to, bytesOfGroup, sizeof bytesOfGroup);
}
// Copies a text's bytes sixteen at a time, front to back: `from` may be read and `to` written
// up to a group past their last byte, as the slack of a text's storage allows. Most texts
// copied are fields and records of up to four groups: those groups are copied each after a test of
// its own, with no loop's count kept.
inline void copyGroups(char* to, std::string_view from) {
  constexpr std::size_t group = Text::readSlack;
  const std::size_t size = from.size();
  if (size == 0) return;
  copyGroup(to, from.data());
  if (size <= group) return;
  copyGroup(to + group, from.data() + group);
  if (size <= 2 * group) return;
  copyGroup(to + 2 * group, from.data() + 2 * group);
  if (size <= 3 * group) return;
  copyGroup(to + 3 * group, from.data() + 3 * group);
  for (std::size_t at = 4 * group; at < size; at += group) copyGroup(to + at, from.data() + at);
}
}  // namespace textParts

// The result of leftText, rightText, trimLeft or trimRight of a variable's or slot's text, or of
// a trim of such a result: the bytes it takes from its operand, whose room has been placed in
// the store, not yet copied anywhere. Assigning it copies the bytes once, straight into the
// destination; assigning it back to its own operand moves them to the front of the operand's
// bytes. Either way the room is placed when the operation runs
// and the destination's old text released afterwards, as for any result; a part that is never
// assigned gives its room back at the end of its statement. It lives only within the statement
// that made it: its operand must stay as it is until then.
class TextPart {
 public:
  TextPart(const Text& source, std::string_view bytes, std::int32_t room) noexcept
      : source_(&source), bytes_(bytes), room_(room) {}
  TextPart(const TextPart&) = delete;
  TextPart& operator=(const TextPart&) = delete;
  ~TextPart() { textStore::account.used -= room_; }

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::int32_t room() const { return room_; }

  // The part as a text of its own, where an operation takes a text: it takes the part's room
  // and a copy of its bytes.
  operator Text() &&;

  // A part of the same operand made of `bytes`, which lie within this part: its room is placed
  // while this part still holds its own, which is given back afterwards, as for the operation
  // on a result that the part stands for.
  TextPart narrowed(std::string_view bytes, CallSite site) {
    const std::int32_t room = roomFor(bytes.size());
    textStore::charge(room, site);
    textStore::account.used -= room_;
    room_ = 0;
    return TextPart(*source_, bytes, room);
  }

 private:
  friend void assign(Text& destination, TextPart&& part, CallSite site);

  const Text* source_;
  std::string_view bytes_;
  std::int32_t room_;
};

// Assignment of a part: the destination takes its bytes and its room; nothing more is stored.
// Kept inline: it is a copy of a few groups of bytes and the release of the old room.
inline void assign(Text& destination, TextPart&& part, CallSite = CallSite::here()) {
  const std::string_view bytes = part.bytes_;
  // Back to its own operand, the text keeps its storage, which holds the part and its slack.
  // The operand is tested last: a destination without a block that takes the part inline needs
  // no new storage whatever the part's operand.
  if ((destination.hasBlock() || bytes.size() > Text::inlineCapacity) &&
      &destination != part.source_) [[unlikely]] {
    destination.replaceStorage(bytes.size());
  }
  // The old room is released before the bytes are copied (nothing between can fail), so that
  // the part's charge and this release are one change of the account.
  textStore::account.used -= destination.room_;
  destination.room_ = part.room_;
  part.room_ = 0;
  // Front to back: a part of its own operand lies at or after the front, so no group is
  // written over bytes not yet read. A part at the front is copied onto itself, with no test:
  // each group is read whole before it is written.
  textParts::copyGroups(destination.data_, bytes);
  destination.size_ = static_cast<std::uint32_t>(bytes.size());
}

// The result of joinText of texts that are not themselves results, and of a text joined to such
// a join: the bytes of its `operandCount` operands in order, whose room has been placed in the
// store, not yet copied anywhere. Assigning it copies the bytes once, straight into the
// destination. Handed to an operation that takes a text, it becomes a text of its own with the
// join's room; a join that is never assigned gives its room back at the end of its statement.
// It lives only within the statement that made it: its operands must stay as they are until
// then.
template <std::size_t operandCount>
class JoinedText {
 public:
  JoinedText(const std::array<const Text*, operandCount>& operands, std::size_t size,
             std::int32_t room) noexcept
      : operands_(operands), size_(size), room_(room) {}
  JoinedText(JoinedText&& other) noexcept
      : operands_(other.operands_), size_(other.size_), room_(other.room_) {
    other.room_ = 0;
  }
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;
  ~JoinedText() { textStore::account.used -= room_; }

  std::size_t size() const { return size_; }
  std::int32_t room() const { return room_; }

  // `right` joined after this join: the new join's room is placed (by the caller) while this
  // one still holds its own, which is given back here.
  JoinedText<operandCount + 1> followedBy(const Text& right, std::int32_t room) && {
    std::array<const Text*, operandCount + 1> operands;
    for (std::size_t i = 0; i < operandCount; ++i) operands[i] = operands_[i];
    operands[operandCount] = &right;
    textStore::account.used -= room_;
    room_ = 0;
    return JoinedText<operandCount + 1>(operands, size_ + right.size(), room);
  }

  // The join as a text of its own, where an operation takes a text: it takes the join's room
  // and a copy of its bytes.
  operator Text() && {
    Text text(size_, Text::Uncharged{});
    copyTo(text.data_);
    text.room_ = room_;
    room_ = 0;
    return text;
  }

  // The destination takes the bytes and the room; its old text is released. Inline for a
  // destination whose inline bytes take the join and that is not one of its operands after the
  // first: a copy of a few groups of bytes and the release of the old room. The first operand's
  // bytes may be the destination's own: they are copied onto themselves, before anything is
  // written past them.
  void assignTo(Text& destination) && {
    if (destination.hasBlock() || size_ > Text::inlineCapacity ||
        readsAfterFirst(destination, laterOperandIndices)) [[unlikely]] {
      destination = static_cast<Text>(std::move(*this));
      return;
    }
    // The old room is released before the bytes are copied (nothing between can fail), so
    // that the join's charge and this release are one change of the account.
    textStore::account.used -= destination.room_;
    destination.room_ = room_;
    room_ = 0;
    copyTo(destination.data_);
    destination.size_ = static_cast<std::uint32_t>(size_);
  }

 private:
  // The operands are few and their number fixed: each is tested and copied in a step of its own.
  static constexpr auto operandIndices = std::make_index_sequence<operandCount>{};

  static constexpr auto laterOperandIndices = std::make_index_sequence<operandCount - 1>{};

  // Whether `text` is one of the operands after the first.
  template <std::size_t... index>
  bool readsAfterFirst(const Text& text, std::index_sequence<index...>) const {
    return ((operands_[index + 1] == &text) || ...);
  }

  // Writes the bytes to `to`, which may be written a group past them: what an operand's last
  // group writes past it, the next one's overwrites.
  void copyTo(char* to) const { copyTo(to, operandIndices); }
  template <std::size_t... index>
  void copyTo(char* to, std::index_sequence<index...>) const {
    ((textParts::copyGroups(to, operands_[index]->bytes()), to += operands_[index]->size()), ...);
  }

  std::array<const Text*, operandCount> operands_;
  std::size_t size_;
  std::int32_t room_;
};

// Assignment of a join: the destination takes its bytes and its room; nothing more is stored.
template <std::size_t operandCount>
void assign(Text& destination, JoinedText<operandCount>&& joined, CallSite = CallSite::here()) {
  std::move(joined).assignTo(destination);
}

// Assignment of a constant handed over as an operation's result: a stored copy, as for a
// variable's text.
void assignConstant(Text& destination, const Text& constant, CallSite site);
// Assignment of an operation's result: the destination takes it over; nothing more is stored.
// Kept inline: it is the move of a few words and, for a short text, its inline bytes.
inline void assign(Text& destination, Text&& result, CallSite site = CallSite::here()) {
  if (result.room() == 0 && !result.empty()) [[unlikely]] {
    assignConstant(destination, result, site);
    return;
  }
  destination = std::move(result);
}
// Assignment of a variable's, slot's or constant's text: a stored copy is placed while the old
// text still occupies its room, which is released afterwards.
void assign(Text& destination, const Text& value, CallSite site = CallSite::here());

// The bytes that leftText, rightText, trimLeft and trimRight take from the bytes of a text.
namespace textParts {
inline std::string_view left(std::string_view bytes, Count count, CallSite site) {
  if (count < 0) [[unlikely]] {
    raiseForStatement(site, error::illegalFunctionCall);
  }
  const std::size_t wanted = static_cast<std::size_t>(count);
  return wanted >= bytes.size() ? bytes : std::string_view(bytes.data(), wanted);
}
inline std::string_view right(std::string_view bytes, Count count, CallSite site) {
  if (count < 0) [[unlikely]] {
    raiseForStatement(site, error::illegalFunctionCall);
  }
  const std::size_t wanted = static_cast<std::size_t>(count);
  return wanted >= bytes.size() ? bytes : std::string_view(bytes.end() - wanted, wanted);
}
inline std::string_view withoutLeadingBlanks(std::string_view bytes) {
  std::size_t first = 0;
  while (first != bytes.size() && bytes[first] == ' ') ++first;
  return std::string_view(bytes.data() + first, bytes.size() - first);
}
inline std::string_view withoutTrailingBlanks(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end != 0 && bytes[end - 1] == ' ') --end;
  return std::string_view(bytes.data(), end);
}
// The part of `text` made of `bytes`, its room placed for the statement at `site`.
inline TextPart placed(const Text& text, std::string_view bytes, CallSite site) {
  const std::int32_t room = roomFor(bytes.size());
  textStore::charge(room, site);
  return TextPart(text, bytes, room);
}
}  // namespace textParts

// The first `count` bytes. 5 for a negative count. The operations on a variable's text are
// kept inline: each is a charge by arithmetic, its bytes copied once when the part is assigned.
inline TextPart leftText(const Text& text, Count count, CallSite site = CallSite::here()) {
  return textParts::placed(text, textParts::left(text.bytes(), count, site), site);
}
// The last `count` bytes. 5 for a negative count.
inline TextPart rightText(const Text& text, Count count, CallSite site = CallSite::here()) {
  return textParts::placed(text, textParts::right(text.bytes(), count, site), site);
}
inline TextPart trimLeft(const Text& text, CallSite site = CallSite::here()) {
  return textParts::placed(text, textParts::withoutLeadingBlanks(text.bytes()), site);
}
inline TextPart trimRight(const Text& text, CallSite site = CallSite::here()) {
  return textParts::placed(text, textParts::withoutTrailingBlanks(text.bytes()), site);
}
// A trim of a part, as in a nested chain: the result is placed while the part still occupies
// its room, which is given back as soon as the trim has used it.
inline TextPart trimLeft(TextPart&& part, CallSite site = CallSite::here()) {
  return part.narrowed(textParts::withoutLeadingBlanks(part.bytes()), site);
}
inline TextPart trimRight(TextPart&& part, CallSite site = CallSite::here()) {
  return part.narrowed(textParts::withoutTrailingBlanks(part.bytes()), site);
}
namespace textParts {
// 5 for the statement at `site` when a join would be longer than 32,767 bytes.
inline void checkJoinLength(std::size_t length, CallSite site) {
  if (length > static_cast<std::size_t>(maxTextLength)) [[unlikely]] {
    raiseForStatement(site, error::illegalFunctionCall);
  }
}
}  // namespace textParts
// The room of a join of `length` bytes, placed for the statement at `site`: 5 there when the
// length is more than 32,767, before any room is sought; 14 when there is no room.
inline std::int32_t joinRoom(std::size_t length, CallSite site) {
  textParts::checkJoinLength(length, site);
  const std::int32_t room = roomFor(length);
  textStore::charge(room, site);
  return room;
}
// 5 when the two lengths add up to more than 32,767, before any room is sought. Kept inline:
// the check and the charge are arithmetic, the bytes copied once when the join is assigned.
inline JoinedText<2> joinText(const Text& left, const Text& right,
                              CallSite site = CallSite::here()) {
  const std::size_t length = left.size() + right.size();
  return JoinedText<2>({&left, &right}, length, joinRoom(length, site));
}
// A text joined to a join, as in a nested chain: the result is placed while the join still
// occupies its room, which is given back as soon as it has been used.
template <std::size_t operandCount>
JoinedText<operandCount + 1> joinText(JoinedText<operandCount>&& left, const Text& right,
                                      CallSite site = CallSite::here()) {
  const std::int32_t room = joinRoom(left.size() + right.size(), site);
  return std::move(left).followedBy(right, room);
}

// The same operations on an operand that is itself an operation's result, as in a nested chain:
// the result is placed while the operand still occupies its room, and the operand's room is
// given back as soon as the operation has used it, so a chain holds at most two results at once.
// The result takes over the operand's bytes where it can.
Text leftText(Text&& text, Count count, CallSite site = CallSite::here());
Text rightText(Text&& text, Count count, CallSite site = CallSite::here());
Text trimLeft(Text&& text, CallSite site = CallSite::here());
Text trimRight(Text&& text, CallSite site = CallSite::here());
Text joinText(Text&& left, const Text& right, CallSite site = CallSite::here());
// Compared sixteen bytes at a time, as both texts may be read a group past their last byte: the
// first byte that differs decides, unless it lies past the end.
inline bool sameText(const Text& a, const Text& b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const char* const left = a.bytes().data();
  const char* const right = b.bytes().data();
  constexpr unsigned wholeGroup = 0xffff;
  // The first group is compared without a test, also for empty texts, whose slack is there.
  std::size_t at = 0;
  do {
    const unsigned differing = matchBits(groupAt(left + at) == groupAt(right + at)) ^ wholeGroup;
    if (differing != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(differing)) >= size;
    }
    at += sizeof(ByteGroup);
  } while (at < size);
  return true;
}
// `count` copies of the first byte of `text`. 5 for an empty text or a negative count.
Text repeatChar(Count count, const Text& text, CallSite site = CallSite::here());
inline Count textLength(const Text& text) {
  return static_cast<Count>(text.size());
}
// Rounds to nearest, halves to even, a value known to round into a count: from -32,768.5 up to
// just below 32,767.5 (toCount tests that first). The rounding uses the current rounding mode,
// which the program keeps at round-to-nearest.
inline Count roundedCount(Number value) {
#if defined(__SSE__) && defined(__x86_64__)
  // One conversion that rounds in the current mode, as rint does, into a full register: the
  // result is known to be a count, so a count used as an index needs no widening.
  using FourNumbers = float __attribute__((vector_size(16)));
  const long long rounded = __builtin_ia32_cvtss2si64(FourNumbers{value, 0, 0, 0});
  if (rounded < INT16_MIN || rounded > INT16_MAX) __builtin_unreachable();
  return static_cast<Count>(rounded);
#elif defined(__SSE__)
  // One conversion that rounds in the current mode, as rint does.
  using FourNumbers = float __attribute__((vector_size(16)));
  return static_cast<Count>(__builtin_ia32_cvtss2si(FourNumbers{value, 0, 0, 0}));
#else
  // A whole number, as the lister's values are, needs no rounding.
  const auto whole = static_cast<Count>(value);
  if (static_cast<Number>(whole) == value) return whole;
  return static_cast<Count>(std::rint(value));
#endif
}
// Rounds to nearest, halves to even, into a wide integer, for a caller that tests the result's
// range itself: a value that does not round into a wide integer, an infinity or NaN, gives the
// least wide integer. The rounding uses the current rounding mode, as roundedCount's does.
inline std::int64_t roundedWide(Number value) {
#if defined(__SSE__) && defined(__x86_64__)
  // The conversion gives the least wide integer for what it cannot convert.
  using FourNumbers = float __attribute__((vector_size(16)));
  return __builtin_ia32_cvtss2si64(FourNumbers{value, 0, 0, 0});
#else
  constexpr Number wideLimit = 9223372036854775808.0f;  // 2^63
  if (!(value >= -wideLimit && value < wideLimit)) return INT64_MIN;
  return static_cast<std::int64_t>(std::rint(value));
#endif
}
// Rounds to nearest, halves to even. 6 outside -32,768..32,767, for infinities and NaN.
inline Count toCount(Number value, CallSite site = CallSite::here()) {
  // Halves round to even, so -32,768.5 still gives -32,768 and 32,767.5 already gives 32,768:
  // the values that round into a count are those from -32,768.5 up to just below 32,767.5.
  // The range is tested on the value's bits, so no floating-point compare meets a NaN and
  // nothing here can trap: a magnitude below 32,767.5 is in range (infinities and NaN have the
  // largest magnitudes of all), and so is a negative value down to -32,768.5. The magnitude is
  // the value's bits shifted one place up, past the sign bit. Only the failing path needs the
  // statement record.
  constexpr std::uint32_t signBit = 0x80000000u;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t doubledMagnitude = bits << 1;
  if (doubledMagnitude >= std::bit_cast<std::uint32_t>(32767.5f) << 1) [[unlikely]] {
    if ((bits & signBit) == 0 || doubledMagnitude > std::bit_cast<std::uint32_t>(32768.5f) << 1) {
      const StatementScope statement(site);
      raiseRunTimeError(error::overflow);
    }
  }
  return roundedCount(value);
}

}  // namespace kb
