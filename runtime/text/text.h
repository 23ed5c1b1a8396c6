// The string operations of the lister: cut, trim, join, compare, repeat and measure texts, and
// assign them. The lister's one include for its texts and counts.
//
// An operation never changes its operands. One on a variable's or slot's text gives a result
// (text_results.h): its room is charged when the operation runs, its bytes copied once, when
// it is assigned. One on an operand that is itself an operation's result charges its result
// while the operand still holds its room, which is given back as soon as the operation has used
// it, so a chain holds at most two results at once.
//
// An operation whose result another operation takes keeps the column of its call
// (CallSite::nested), so that each call of a statement reports an address of its own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"
#include "runtime/text/byte_group.h"
#include "runtime/text/numeric_conversion.h"
#include "runtime/text/text_results.h"
#include "runtime/text/text_store.h"
#include "runtime/text/text_value.h"

namespace kb {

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
// The part of `text` made of `bytes`, its room charged for the statement at `site`.
inline TextPart charged(const Text& text, std::string_view bytes, CallSite site) {
  const std::int32_t room = roomFor(bytes.size());
  textStore::charge(room, site);
  return TextPart(text, bytes, room);
}
// error::illegalFunctionCall for the statement at `site` when a join would be longer than
// 32,767 bytes, the longest text there is.
inline void checkJoinLength(std::size_t length, CallSite site) {
  if (length > static_cast<std::size_t>(maxTextLength)) [[unlikely]] {
    raiseForStatement(site, error::illegalFunctionCall);
  }
}
// The room of a join of `length` bytes, charged for the statement at `site`: the length is
// checked before any room is sought, so a join that is too long fails as too long however full
// the store is.
inline std::int32_t joinRoom(std::size_t length, CallSite site) {
  checkJoinLength(length, site);
  const std::int32_t room = roomFor(length);
  textStore::charge(room, site);
  return room;
}
}  // namespace textParts

// The first `count` bytes; error::illegalFunctionCall for a negative count. The operations on a
// variable's text are kept inline: each is a charge by arithmetic, its bytes copied once when
// the part is assigned.
[[nodiscard]] inline TextPart leftText(const Text& text, Count count,
                                       CallSite site = CallSite::nested()) {
  return textParts::charged(text, textParts::left(text.bytes(), count, site), site);
}
// The last `count` bytes; error::illegalFunctionCall for a negative count.
[[nodiscard]] inline TextPart rightText(const Text& text, Count count,
                                        CallSite site = CallSite::nested()) {
  return textParts::charged(text, textParts::right(text.bytes(), count, site), site);
}
[[nodiscard]] inline TextPart trimLeft(const Text& text, CallSite site = CallSite::nested()) {
  return textParts::charged(text, textParts::withoutLeadingBlanks(text.bytes()), site);
}
[[nodiscard]] inline TextPart trimRight(const Text& text, CallSite site = CallSite::nested()) {
  return textParts::charged(text, textParts::withoutTrailingBlanks(text.bytes()), site);
}
// A trim of a part, as in a nested chain.
[[nodiscard]] inline TextPart trimLeft(TextPart part, CallSite site = CallSite::nested()) {
  return part.narrowed(textParts::withoutLeadingBlanks(part.bytes_), site);
}
[[nodiscard]] inline TextPart trimRight(TextPart part, CallSite site = CallSite::nested()) {
  return part.narrowed(textParts::withoutTrailingBlanks(part.bytes_), site);
}

// error::illegalFunctionCall when the two lengths add up to more than 32,767, before any room
// is sought. Kept inline: the check and the charge are arithmetic, the bytes copied once when
// the join is assigned.
[[nodiscard]] inline JoinedText<2> joinText(const Text& left, const Text& right,
                                            CallSite site = CallSite::nested()) {
  const std::size_t length = left.size() + right.size();
  return JoinedText<2>({&left, &right}, length, textParts::joinRoom(length, site));
}
template <std::size_t operandCount>
JoinedText<operandCount + 1> joinText(JoinedText<operandCount> left, const Text& right,
                                      CallSite site) {
  const std::int32_t room = textParts::joinRoom(left.size() + right.size(), site);
  return left.followedBy(right, room);
}

// The same operations on an operand that is itself an operation's result. The result takes
// over the operand's bytes where it can.
Text leftText(Text&& text, Count count, CallSite site = CallSite::nested());
Text rightText(Text&& text, Count count, CallSite site = CallSite::nested());
Text trimLeft(Text&& text, CallSite site = CallSite::nested());
Text trimRight(Text&& text, CallSite site = CallSite::nested());
Text joinText(Text&& left, const Text& right, CallSite site = CallSite::nested());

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
// `count` copies of the first byte of `text`; error::illegalFunctionCall for an empty text
// (which has no first byte) or a negative count.
Text repeatChar(Count count, const Text& text, CallSite site = CallSite::nested());
inline Count textLength(const Text& text) {
  return static_cast<Count>(text.size());
}

}  // namespace kb
