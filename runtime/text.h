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
// hands over the block, or copies the inline bytes whole.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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
constexpr std::int32_t roomFor(std::size_t length) {
  if (length == 0) return 0;
  return static_cast<std::int32_t>(length + (length % 2 == 0 ? 2 : 3));
}

// The account of the text store: what is occupied of its capacity, and what is free. The
// account itself is the run-time base's own record, kept in text.cpp.
namespace textStore {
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
  ~Text() { giveBack(); }

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room this value occupies in the store (0 for the empty text and for constants).
  std::int32_t room() const { return room_; }

 private:
  // The operations build their results in place through it.
  friend struct TextBuilder;
  friend class TextPart;
  friend void assign(Text& destination, TextPart&& part, CallSite site);

  struct Uncharged {};
  // A text of `length` bytes, not yet written, charged nothing.
  Text(std::size_t length, Uncharged);

  bool hasBlock() const { return data_ != inline_; }
  // Gives the room back to the store and frees the block; the text is left as it was.
  void giveBack() noexcept {
    if (room_ != 0 || hasBlock()) dispose();
  }
  void dispose() noexcept;
  // Takes the bytes and the room of `other`, leaving it empty; this text holds nothing.
  void takeOver(Text& other) noexcept {
    size_ = other.size_;
    room_ = other.room_;
    if (other.hasBlock()) {
      data_ = other.data_;
    } else {
      data_ = inline_;
      // Most texts are short: their bytes go in one or two fixed-size copies.
      constexpr std::size_t veryShortText = 32;
      constexpr std::size_t shortText = 64;
      if (size_ != 0) std::memcpy(inline_, other.inline_, veryShortText);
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

// The result of rightText of a variable's or slot's text: the bytes it takes from its
// operand, whose room has been placed in the store, not yet copied anywhere. Assigning it copies
// the bytes once, straight into the destination; assigning it back to its own operand moves them
// to the front of the operand's bytes. Either way the room is placed when the operation runs and
// the destination's old text released afterwards, as for any result; a part that is never
// assigned gives its room back at the end of its statement. It lives only within the statement
// that made it: its operand must stay as it is until then.
class TextPart {
 public:
  TextPart(const Text& source, std::string_view bytes, std::int32_t room) noexcept
      : source_(&source), bytes_(bytes), room_(room) {}
  TextPart(const TextPart&) = delete;
  TextPart& operator=(const TextPart&) = delete;
  ~TextPart();

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::int32_t room() const { return room_; }

 private:
  friend void assign(Text& destination, TextPart&& part, CallSite site);

  const Text* source_;
  std::string_view bytes_;
  std::int32_t room_;
};

// Assignment of a part: the destination takes its bytes and its room; nothing more is stored.
void assign(Text& destination, TextPart&& part, CallSite site = CallSite::here());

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

// Position (from 1) of the first occurrence of pattern in subject; 0 when there is none. It
// cannot fail, so it keeps no statement record.
Count findText(const Text& subject, const Text& pattern, CallSite site = CallSite::here());
// The first `count` bytes. 5 for a negative count.
Text leftText(const Text& text, Count count, CallSite site = CallSite::here());
// The last `count` bytes. 5 for a negative count.
TextPart rightText(const Text& text, Count count, CallSite site = CallSite::here());
Text trimLeft(const Text& text, CallSite site = CallSite::here());
Text trimRight(const Text& text, CallSite site = CallSite::here());
// 5 when the two lengths add up to more than 32,767, before any room is sought.
Text joinText(const Text& left, const Text& right, CallSite site = CallSite::here());

// The same operations on an operand that is itself an operation's result, as in a nested chain:
// the result is placed while the operand still occupies its room, and the operand's room is
// given back as soon as the operation has used it, so a chain holds at most two results at once.
// The result takes over the operand's bytes where it can.
Text leftText(Text&& text, Count count, CallSite site = CallSite::here());
Text rightText(Text&& text, Count count, CallSite site = CallSite::here());
Text trimLeft(Text&& text, CallSite site = CallSite::here());
Text trimRight(Text&& text, CallSite site = CallSite::here());
Text joinText(Text&& left, const Text& right, CallSite site = CallSite::here());
inline bool sameText(const Text& a, const Text& b) {
  return a.bytes() == b.bytes();
}
// `count` copies of the first byte of `text`. 5 for an empty text or a negative count.
Text repeatChar(Count count, const Text& text, CallSite site = CallSite::here());
inline Count textLength(const Text& text) {
  return static_cast<Count>(text.size());
}
// Rounds to nearest, halves to even. 6 outside -32,768..32,767, for infinities and NaN.
inline Count toCount(Number value, CallSite site = CallSite::here()) {
  // Halves round to even, so -32,768.5 still gives -32,768 and 32,767.5 already gives 32,768:
  // the values that round into a count are those from -32,768.5 up to just below 32,767.5.
  // The range is tested on the value's bits, so no floating-point compare meets a NaN and
  // nothing here can trap: a magnitude below 32,767.5 is in range (infinities and NaN have the
  // largest magnitudes of all), and so is a negative value down to -32,768.5. The rounding then
  // stays within range and uses the current rounding mode, which the program keeps at
  // round-to-nearest. Only the failing path needs the statement record.
  constexpr std::uint32_t signBit = 0x80000000u;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t magnitude = bits & ~signBit;
  if (magnitude >= std::bit_cast<std::uint32_t>(32767.5f)) [[unlikely]] {
    if ((bits & signBit) == 0 || magnitude > std::bit_cast<std::uint32_t>(32768.5f)) {
      const StatementScope statement(site);
      raiseRunTimeError(error::overflow);
    }
  }
#if defined(__SSE__)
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

}  // namespace kb
