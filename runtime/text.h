// Text values, the text store that holds them, and the string operations of the lister.
//
// A text value is a byte string of 0 to 32,767 bytes. Every stored text occupies room in one
// store of fixed capacity: a text of n bytes takes n + 2 bytes (n even) or n + 3 (n odd), the
// empty text nothing, a constant nothing until it is copied into a variable. Open files take
// their room from the same store. The store is kept as an account beside ordinary strings, so
// free room is never lost to fragmentation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/call_site.h"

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

// The account of the text store: what is occupied, and what is free.
namespace textStore {
std::int32_t capacity();
std::int32_t used();
std::int32_t freeRoom();
// Seeks `room` bytes; raises 14 "Out of string space" when they are not free.
void place(std::int32_t room);
// Seeks `room` bytes; false (and nothing changed) when they are not free.
bool tryPlace(std::int32_t room);
void release(std::int32_t room);
// Empties the store: every text released and the capacity as at start (program start, tests).
void reset();
}  // namespace textStore

class Text {
 public:
  Text() = default;
  // A stored text: its room is sought in the store first (14 when there is none).
  explicit Text(std::string bytes);
  // A constant of the program: occupies nothing until it is copied.
  static Text constant(std::string_view bytes);

  // A copy is a stored text of its own.
  Text(const Text& other);
  // A move hands the room over with the bytes.
  Text(Text&& other) noexcept;
  Text& operator=(Text&& other) noexcept;
  // Assigning a copy can fail for lack of room, so it goes through assign().
  Text& operator=(const Text&) = delete;
  ~Text();

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Room this value occupies in the store (0 for the empty text and for constants).
  std::int32_t room() const { return room_; }

 private:
  struct Uncharged {};
  Text(std::string bytes, Uncharged);
  std::string bytes_;
  std::int32_t room_ = 0;
};

// Assignment of an operation's result: the destination takes it over; nothing more is stored.
void assign(Text& destination, Text&& result, CallSite site = CallSite::here());
// Assignment of a variable's, slot's or constant's text: a stored copy is placed while the old
// text still occupies its room, which is released afterwards.
void assign(Text& destination, const Text& value, CallSite site = CallSite::here());

// Position (from 1) of the first occurrence of pattern in subject; 0 when there is none.
Count findText(const Text& subject, const Text& pattern, CallSite site = CallSite::here());
// The first `count` bytes. 5 for a negative count.
Text leftText(const Text& text, Count count, CallSite site = CallSite::here());
// The last `count` bytes. 5 for a negative count.
Text rightText(const Text& text, Count count, CallSite site = CallSite::here());
Text trimLeft(const Text& text, CallSite site = CallSite::here());
Text trimRight(const Text& text, CallSite site = CallSite::here());
// 5 when the two lengths add up to more than 32,767, before any room is sought.
Text joinText(const Text& left, const Text& right, CallSite site = CallSite::here());
bool sameText(const Text& a, const Text& b);
// `count` copies of the first byte of `text`. 5 for an empty text or a negative count.
Text repeatChar(Count count, const Text& text, CallSite site = CallSite::here());
Count textLength(const Text& text);
// Rounds to nearest, halves to even. 6 outside -32,768..32,767, for infinities and NaN.
Count toCount(Number value, CallSite site = CallSite::here());

}  // namespace kb
