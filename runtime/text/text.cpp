#include "runtime/text/text.h"

#include <cstring>
#include <utility>

#include "runtime/errors/errors.h"
#include "runtime/text/group_copy.h"

namespace kb {

// Builds the results of the operations on results in place: the bytes are written straight
// into the new text, so no intermediate string is made, and results that can take over their
// operand's bytes do.
struct TextBuilder {
  // A stored text of `length` bytes, its room charged, its bytes for the caller to write.
  static Text charged(std::size_t length, CallSite site) {
    const std::int32_t room = roomFor(length);
    textStore::charge(room, site);
    Text text(length, Text::Uncharged{});
    text.room_ = room;
    return text;
  }

  static Text joined(std::string_view left, std::string_view right, CallSite site) {
    Text text = charged(left.size() + right.size(), site);
    // Both are texts' bytes; what the left's last group writes past it, the right's overwrites.
    copyGroups(text.data_, left);
    copyGroups(text.data_ + left.size(), right);
    return text;
  }

  static Text filled(std::size_t count, char byte, CallSite site) {
    Text text = charged(count, site);
    std::memset(text.data_, byte, count);
    return text;
  }

  // The result of an operation on `operand`, an operation's result: the bytes `part` (which lie
  // inside the operand) are charged as a new text while the operand still occupies its room,
  // then the operand's room is given back. The operand's storage holds the result.
  static Text partOf(Text&& operand, std::string_view part, CallSite site) {
    if (part.empty()) {
      operand = Text();
      return Text();
    }
    const std::int32_t room = roomFor(part.size());
    textStore::charge(room, site);
    operand.noteChange();
    textStore::release(operand.room_);
    if (part.data() != operand.data_) std::memmove(operand.data_, part.data(), part.size());
    operand.size_ = static_cast<std::uint16_t>(part.size());
    operand.room_ = room;
    operand.constant_ = false;
    return std::move(operand);
  }

  // `left`, an operation's result, followed by `right`: charged while `left` still occupies its
  // room, which is given back afterwards. The bytes are added to `left`'s own storage when it
  // has room for them.
  static Text appended(Text&& left, std::string_view right, CallSite site) {
    const std::size_t length = left.size_ + right.size();
    if (left.hasBlock() || length > Text::inlineCapacity) {
      Text result = joined(left.bytes(), right, site);
      left = Text();
      return result;
    }
    const std::int32_t room = roomFor(length);
    textStore::charge(room, site);
    left.noteChange();
    textStore::release(left.room_);
    copyGroups(left.data_ + left.size_, right);
    left.size_ = static_cast<std::uint16_t>(length);
    left.room_ = room;
    left.constant_ = false;
    return std::move(left);
  }
};

Text leftText(Text&& text, Count count, CallSite site) {
  const std::string_view part = textParts::left(text.bytes(), count, site);
  return TextBuilder::partOf(std::move(text), part, site);
}

Text rightText(Text&& text, Count count, CallSite site) {
  const std::string_view part = textParts::right(text.bytes(), count, site);
  return TextBuilder::partOf(std::move(text), part, site);
}

Text trimLeft(Text&& text, CallSite site) {
  const std::string_view part = textParts::withoutLeadingBlanks(text.bytes());
  return TextBuilder::partOf(std::move(text), part, site);
}

Text trimRight(Text&& text, CallSite site) {
  const std::string_view part = textParts::withoutTrailingBlanks(text.bytes());
  return TextBuilder::partOf(std::move(text), part, site);
}

Text joinText(Text&& left, const Text& right, CallSite site) {
  textParts::checkJoinLength(left.size() + right.size(), site);
  return TextBuilder::appended(std::move(left), right.bytes(), site);
}

Text repeatChar(Count count, const Text& text, CallSite site) {
  if (text.empty() || count < 0) raiseForStatement(site, error::illegalFunctionCall);
  return TextBuilder::filled(static_cast<std::size_t>(count), text.bytes().front(), site);
}

}  // namespace kb
