// The text value: a byte string of 0 to 32,767 bytes, any byte values, with the room it occupies
// in the text store, and assignment, which gives the destination its own copy.
//
// A stored text of n bytes occupies roomFor(n) of the store (the empty text nothing) from the
// time it is made until it is given back: a move hands the room over with the bytes. A constant
// of the program is a kind of text of its own: it occupies nothing until it is copied, and it
// brings the groups that a search for it compares with (its probe).
//
// A text keeps its bytes inside itself up to `Text::inlineCapacity` bytes (the fields and
// records of the two passes nearly all fit), and in a block of its own beyond that. A move
// hands over the block, or copies the inline bytes whole.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/errors/call_site.h"
#include "runtime/text/text_store.h"

namespace kb {

class TextPart;
template <std::size_t>
class JoinedText;

class Text {
 public:
  // Bytes a text holds inside itself; longer texts have a block of their own.
  static constexpr std::size_t inlineCapacity = 96;
  // Bytes after a text's last byte that may be read, and written, by the copies and searches
  // that take sixteen bytes at a time: both the inline bytes and a block have them.
  static constexpr std::size_t readSlack = 16;
  // A constant keeps its bytes in a block of its own, followed by their slack and its probe: the
  // two groups that a search for the constant compares a text's bytes with, sixteen copies of
  // its first byte and then sixteen of its last. Bytes of the probe:
  static constexpr std::size_t probeSize = 2 * readSlack;

  Text() noexcept {}
  // A stored text: its room is charged first (error::outOfStringSpace when there is none).
  explicit Text(std::string bytes);
  // A stored copy of `bytes`: its room is charged first.
  static Text stored(std::string_view bytes);
  // A constant of the program: occupies nothing until it is copied. The empty constant is the
  // empty text.
  static Text constant(std::string_view bytes);
  // An operation's result as a text of its own, where an operation takes a text: it takes the
  // result's room and a copy of its bytes. A result is neither copied nor moved, so only one
  // made in the same expression can be given (text_results.h).
  Text(TextPart part);
  template <std::size_t operandCount>
  Text(JoinedText<operandCount> joined);

  // A copy is a stored text of its own.
  Text(const Text& other);
  // A move hands the room over with the bytes, and the kind; the source is left empty.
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
    noteChange();
    textStore::release(room_);
    if (hasBlock()) {
      freeBlock();
      data_ = inline_;
      constant_ = false;
    }
    size_ = 0;
    room_ = 0;
  }
  ~Text() { giveBack(); }

  std::string_view bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Room this value occupies in the store (0 for the empty text and for constants).
  std::int32_t room() const { return room_; }
  // Whether this is a constant of the program. A constant is never empty, so it always has a
  // block: a text without one is stored, which spares the paths that write a text inline a test
  // of its kind.
  bool isConstant() const { return constant_; }
  // The probe of a constant: it lies after the constant's bytes and their slack, and goes with
  // them when the text is moved.
  const char* constantProbe() const {
    assert(isConstant());
    return data_ + size_ + readSlack;
  }

 private:
  friend struct TextBuilder;
  friend class TextPart;
  template <std::size_t>
  friend class JoinedText;
  friend void assign(Text& destination, TextPart part, CallSite site);
  friend void assign(Text& destination, const Text& value, CallSite site);
  friend TextPart readField(int number, CallSite site);

  struct Uncharged {};
  // A stored text of `length` bytes, not yet written, charged nothing.
  Text(std::size_t length, Uncharged);
  // Frees the block and gives the text storage for `length` bytes: inline when they fit, else
  // a new block, for a stored text. Its bytes and room are as they were.
  void replaceStorage(std::size_t length);
  // A block for `length` bytes and their slack, the slack zeroed.
  static char* newBlock(std::size_t length);
  // A stored copy of `value` is charged while this text still occupies its room, which is
  // released afterwards; this text's own storage takes the bytes.
  void copyFrom(const Text& value, CallSite site);

  bool hasBlock() const { return data_ != inline_; }
  // Gives the room back to the store and frees the block; the text is left as it was. Every
  // text releases its room, 0 for the empty text and for constants, with no test of its own.
  void giveBack() noexcept {
    noteChange();
    textStore::release(room_);
    if (hasBlock()) freeBlock();
  }
  void freeBlock() noexcept;
  // Takes the bytes, the room and the kind of `other`, leaving it empty; this text holds
  // nothing.
  void takeOver(Text& other) noexcept {
    noteChange();
    other.noteChange();
    size_ = other.size_;
    room_ = other.room_;
    if (other.hasBlock()) {
      data_ = other.data_;
      constant_ = other.constant_;
      other.constant_ = false;
    } else {
      data_ = inline_;
      constant_ = false;
      // Fixed-size copies by length, the first with no test (docs/speed.md, Text).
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

#ifdef NDEBUG
  void noteChange() const noexcept {}
#else
  // How often the text has changed: a result of an operation on it checks, when it is used,
  // that its operand is still the text it was made from. Kept apart from the text's value, so
  // that the field reader's source, a constant text, can count the reads that move its bytes on.
  mutable std::uint32_t changes_ = 0;
  void noteChange() const noexcept {
    ++changes_;
  }
#endif

  char* data_ = inline_;
  // Every text the store can hold is shorter than 65,536 bytes; with the kind beside it, a
  // text takes 128 bytes (docs/speed.md, Text).
  std::uint16_t size_ = 0;
  bool constant_ = false;
  std::int32_t room_ = 0;
  // Zeroed when the text is made, as a block's slack is: the searches and copies that read a
  // group past a text's end then read no byte that was never written.
  char inline_[inlineCapacity + readSlack] = {};
};
static_assert(textStoreCapacity <= 0xffff);
#ifdef NDEBUG
static_assert(sizeof(Text) == sizeof(char*) + 8 + Text::inlineCapacity + Text::readSlack);
#endif

// Assignment of an operation's result: the destination takes it over; nothing more is stored.
// A constant handed over as a result is still a constant: the destination stores a copy. Kept
// inline: it is the move of a few words and, for a short text, its inline bytes.
void assignConstant(Text& destination, const Text& constant, CallSite site);
inline void assign(Text& destination, Text&& result, CallSite site = CallSite::here()) {
  if (result.isConstant()) [[unlikely]] {
    assignConstant(destination, result, site);
    return;
  }
  destination = std::move(result);
}
// Assignment of a variable's, slot's or constant's text: a stored copy is charged while the old
// text still occupies its room, which is released afterwards.
void assign(Text& destination, const Text& value, CallSite site = CallSite::here());

}  // namespace kb
