// The results of the cuts, trims and joins of texts that are not themselves results: a part of
// one operand, or a join of a few, whose room is charged in the store when the operation runs
// but whose bytes are copied only once, straight into the text that is assigned the result (or
// into a text of its own where an operation takes a text).
//
// A result points into its operands, so it must not outlive them or see them change. It lives
// only within the statement that made it, and the types hold that rule: a result is neither
// copied nor moved, and what takes one takes it by value, so only a result made in the same
// expression can be given; a named one cannot be passed on at all. A debug build checks, where
// a result is used, that its operands are still the texts it was made from. A result that is
// never assigned gives its room back at the end of its statement.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/errors/call_site.h"
#include "runtime/text/group_copy.h"
#include "runtime/text/text_store.h"
#include "runtime/text/text_value.h"

namespace kb {

// A part of one operand: the result of leftText, rightText, trimLeft or trimRight of a
// variable's or slot's text, of a trim of such a result, or a field just read. Assigning it back
// to its own operand moves its bytes to the front of the operand's bytes.
class [[nodiscard]] TextPart {
 public:
  // For the operations that make one: `room` is what they have charged for it, which the part
  // then holds.
  TextPart(const Text& source, std::string_view bytes, std::int32_t room) noexcept
      : source_(&source), bytes_(bytes), room_(room) {
    noteSource();
  }
  TextPart(const TextPart&) = delete;
  TextPart& operator=(const TextPart&) = delete;
  ~TextPart() { textStore::release(room_); }

  std::string_view bytes() const {
    checkSource();
    return bytes_;
  }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::int32_t room() const { return room_; }

 private:
  friend class Text;
  friend void assign(Text& destination, TextPart part, CallSite site);
  friend TextPart trimLeft(TextPart part, CallSite site);
  friend TextPart trimRight(TextPart part, CallSite site);

  // A part of the same operand made of `bytes`, which lie within this part: its room is charged
  // while this part still holds its own, which is given back afterwards, as for the operation on
  // a result that the part stands for.
  TextPart narrowed(std::string_view bytes, CallSite site) {
    checkSource();
    const std::int32_t room = roomFor(bytes.size());
    textStore::charge(room, site);
    textStore::release(room_);
    room_ = 0;
    return TextPart(*source_, bytes, room);
  }

#ifdef NDEBUG
  void noteSource() {}
  void checkSource() const {}
#else
  std::uint32_t sourceChanges_ = 0;
  void noteSource() {
    sourceChanges_ = source_->changes_;
  }
  void checkSource() const {
    assert(source_->changes_ == sourceChanges_ && "a result outlived its operand's text");
  }
#endif

  const Text* source_;
  std::string_view bytes_;
  std::int32_t room_;
};

// Assignment of a part: the destination takes its bytes and its room; nothing more is stored.
// Kept inline: it is a copy of a few groups of bytes and the release of the old room.
[[gnu::always_inline]] inline void assign(Text& destination, TextPart part,
                                          CallSite = CallSite::here()) {
  part.checkSource();
  const std::string_view bytes = part.bytes_;
  // Back to its own operand, the text keeps its storage, which holds the part and its slack.
  // Where the optimiser knows that the statement names the same text twice, as in a cut in
  // place, that is all there is to it. Otherwise the operand is tested last: a destination
  // without a block that takes the part inline needs no new storage whatever the part's
  // operand. Such a destination is a stored text already (a constant has a block); one with a
  // block becomes one here.
  const bool ownOperand = &destination == part.source_;
  if (__builtin_constant_p(ownOperand) && ownOperand) {
    destination.constant_ = false;
  } else if (destination.hasBlock() || bytes.size() > Text::inlineCapacity) [[unlikely]] {
    if (!ownOperand) destination.replaceStorage(bytes.size());
    destination.constant_ = false;
  }
  // The old room is released before the bytes are copied (nothing between can fail), so that
  // the part's charge and this release are one change of the account.
  destination.noteChange();
  textStore::release(destination.room_);
  destination.room_ = part.room_;
  part.room_ = 0;
  // A part of its own operand lies at or after the front, which copyGroups allows; a part at
  // the front is copied onto itself.
  copyGroups(destination.data_, bytes);
  destination.size_ = static_cast<std::uint16_t>(bytes.size());
}

template <std::size_t operandCount>
class JoinedText;
// A text joined to a join, as in a nested chain (text.h).
template <std::size_t operandCount>
JoinedText<operandCount + 1> joinText(JoinedText<operandCount> left, const Text& right,
                                      CallSite site = CallSite::nested());
// Assignment of a join: the destination takes its bytes and its room; nothing more is stored.
template <std::size_t operandCount>
void assign(Text& destination, JoinedText<operandCount> joined, CallSite site = CallSite::here());

// A join: the result of joinText of texts that are not themselves results, and of a text joined
// to such a join: the bytes of its `operandCount` operands in order.
template <std::size_t operandCount>
class [[nodiscard]] JoinedText {
 public:
  JoinedText(const std::array<const Text*, operandCount>& operands, std::size_t size,
             std::int32_t room) noexcept
      : operands_(operands), size_(size), room_(room) {
    noteOperands();
  }
  JoinedText(const JoinedText&) = delete;
  JoinedText& operator=(const JoinedText&) = delete;
  ~JoinedText() { textStore::release(room_); }

  std::size_t size() const {
    checkOperands();
    return size_;
  }
  std::int32_t room() const { return room_; }
  // The operands' bytes in order, for a writer that puts the join's bytes where they go without
  // storing it as a text: the join keeps its room until its statement ends.
  std::array<std::string_view, operandCount> parts() const {
    checkOperands();
    std::array<std::string_view, operandCount> bytes;
    for (std::size_t i = 0; i < operandCount; ++i) bytes[i] = operands_[i]->bytes();
    return bytes;
  }
  // Writes the bytes to `to`, which may be written a group past them.
  void copyBytesTo(char* to) const {
    checkOperands();
    copyTo(to);
  }

 private:
  friend class Text;
  template <std::size_t>
  friend class JoinedText;
  template <std::size_t count>
  friend JoinedText<count + 1> joinText(JoinedText<count> left, const Text& right, CallSite site);
  template <std::size_t count>
  friend void assign(Text& destination, JoinedText<count> joined, CallSite site);

  // `right` joined after this join: the new join's room is charged (by the caller) while this
  // one still holds its own, which is given back here.
  JoinedText<operandCount + 1> followedBy(const Text& right, std::int32_t room) {
    checkOperands();
    std::array<const Text*, operandCount + 1> operands;
    for (std::size_t i = 0; i < operandCount; ++i) operands[i] = operands_[i];
    operands[operandCount] = &right;
    textStore::release(room_);
    room_ = 0;
    return JoinedText<operandCount + 1>(operands, size_ + right.size(), room);
  }

  // The destination takes the bytes and the room; its old text is released. Inline for a
  // destination whose inline bytes take the join and that is not one of its operands after the
  // first: a copy of a few groups of bytes and the release of the old room. The first operand's
  // bytes may be the destination's own: they are copied onto themselves, before anything is
  // written past them.
  void assignTo(Text& destination) {
    checkOperands();
    if (destination.hasBlock() || size_ > Text::inlineCapacity ||
        readsAfterFirst(destination, laterOperandIndices)) [[unlikely]] {
      Text text(size_, Text::Uncharged{});
      copyTo(text.data_);
      text.room_ = room_;
      room_ = 0;
      destination = std::move(text);
      return;
    }
    // The old room is released before the bytes are copied (nothing between can fail), so
    // that the join's charge and this release are one change of the account.
    destination.noteChange();
    textStore::release(destination.room_);
    destination.room_ = room_;
    room_ = 0;
    copyTo(destination.data_);
    destination.size_ = static_cast<std::uint16_t>(size_);
  }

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
    ((copyGroups(to, operands_[index]->bytes()), to += operands_[index]->size()), ...);
  }

#ifdef NDEBUG
  void noteOperands() {}
  void checkOperands() const {}
#else
  std::array<std::uint32_t, operandCount> operandChanges_{};
  void noteOperands() {
    for (std::size_t i = 0; i < operandCount; ++i) operandChanges_[i] = operands_[i]->changes_;
  }
  void checkOperands() const {
    for (std::size_t i = 0; i < operandCount; ++i) {
      assert(operands_[i]->changes_ == operandChanges_[i] &&
             "a result outlived its operand's text");
    }
  }
#endif

  std::array<const Text*, operandCount> operands_;
  std::size_t size_;
  std::int32_t room_;
};

template <std::size_t operandCount>
void assign(Text& destination, JoinedText<operandCount> joined, CallSite) {
  joined.assignTo(destination);
}

template <std::size_t operandCount>
[[gnu::always_inline]] inline Text::Text(JoinedText<operandCount> joined)
    : Text(joined.size_, Uncharged{}) {
  joined.checkOperands();
  joined.copyTo(data_);
  room_ = joined.room_;
  joined.room_ = 0;
}

}  // namespace kb
