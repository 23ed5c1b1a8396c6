#include "runtime/text.h"

#include <bit>
#include <cstring>
#include <utility>

#include "runtime/byte_group.h"
#include "runtime/errors.h"

namespace kb {
namespace {

using textParts::copyGroups;

// The site of an operation that another run-time operation makes within its own statement.
constexpr CallSite statementInProgress{};

}  // namespace

// The text operations keep the statement record only on the way to a failure: nothing else
// reads it while they run (they make no arithmetic that could trap), so a statement that
// succeeds need not enter it at all. A site without a file stands for the statement already in
// progress (a text stored by another run-time operation), whose record is in place.
[[gnu::cold, gnu::noinline]] void raiseForStatement(CallSite site, RunTimeError code) {
  if (site.file == nullptr) raiseRunTimeError(code);
  const StatementScope statement(site);
  raiseRunTimeError(code);
}

namespace textStore {
// The run-time base's record of the text store: what is occupied of its capacity, which is
// fixed. Kept by the textStore functions and by the text operations only.
Account account;

std::int32_t capacity() {
  return textStoreCapacity;
}
std::int32_t used() {
  return account.used;
}
std::int32_t freeRoom() {
  return textStoreCapacity - account.used;
}
bool tryPlace(std::int32_t room) {
  if (room > textStoreCapacity - account.used) return false;
  account.used += room;
  return true;
}
void place(std::int32_t room) {
  if (!tryPlace(room)) raiseRunTimeError(error::outOfStringSpace);
}
void release(std::int32_t room) {
  account.used -= room;
  if (account.used < 0) raiseRunTimeError(error::stringSpaceCorrupt);
}
void reset() {
  account = Account{};
}
}  // namespace textStore

// Kept out of line even by the optimising link: most texts have no block, and inline, the test
// for a null block that the freeing makes would cost every text given back.
[[gnu::noinline, gnu::cold]] void Text::freeBlock() noexcept {
  delete[] data_;
}

// Builds texts in place: the bytes are written straight into the new text, so no intermediate
// string is made, and results that can take over their operand's bytes do.
struct TextBuilder {
  // Places `room` bytes in the store; 14 for the statement at `site` when they are not free.
  static void charge(std::int32_t room, CallSite site) { textStore::charge(room, site); }

  // A stored text of `length` bytes, its room placed, its bytes for the caller to write.
  static Text placed(std::size_t length, CallSite site) {
    Text text(length, Text::Uncharged{});
    const std::int32_t room = roomFor(length);
    charge(room, site);
    text.room_ = room;
    return text;
  }

  static Text stored(std::string_view bytes) {
    Text text = placed(bytes.size(), statementInProgress);
    if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
    return text;
  }

  // A stored copy of `bytes`, which may be read a group past their end, in room that the
  // caller has found free: it is taken unchecked.
  static Text storedInFreeRoom(std::string_view bytes) {
    Text text(bytes.size(), Text::Uncharged{});
    text.room_ = roomFor(bytes.size());
    textStore::account.used += text.room_;
    copyGroups(text.data_, bytes);
    return text;
  }

  static Text joined(std::string_view left, std::string_view right, CallSite site) {
    Text text = placed(left.size() + right.size(), site);
    // Both are texts' bytes; what the left's last group writes past it, the right's overwrites.
    copyGroups(text.data_, left);
    copyGroups(text.data_ + left.size(), right);
    return text;
  }

  static Text filled(std::size_t count, char byte, CallSite site) {
    Text text = placed(count, site);
    std::memset(text.data_, byte, count);
    return text;
  }

  // The result of an operation on `operand`, an operation's result: the bytes `part` (which lie
  // inside the operand) are placed as a new text while the operand still occupies its room,
  // then the operand's room is given back. The operand's storage holds the result.
  static Text partOf(Text&& operand, std::string_view part, CallSite site) {
    if (part.empty()) {
      operand = Text();
      return Text();
    }
    const std::int32_t room = roomFor(part.size());
    charge(room, site);
    textStore::account.used -= operand.room_;
    if (part.data() != operand.data_) std::memmove(operand.data_, part.data(), part.size());
    operand.size_ = static_cast<std::uint32_t>(part.size());
    operand.room_ = room;
    return std::move(operand);
  }

  // `left`, an operation's result, followed by `right`: placed while `left` still occupies its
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
    charge(room, site);
    textStore::account.used -= left.room_;
    copyGroups(left.data_ + left.size_, right);
    left.size_ = static_cast<std::uint32_t>(length);
    left.room_ = room;
    return std::move(left);
  }

  // A stored copy of `value` is placed while the destination's old text still occupies its
  // room, which is released afterwards. The destination's own storage takes the bytes.
  static void copyInto(Text& destination, const Text& value, CallSite site) {
    const std::int32_t room = roomFor(value.size());
    charge(room, site);
    if (&destination != &value) {
      const std::string_view bytes = value.bytes();
      if (destination.hasBlock() || bytes.size() > Text::inlineCapacity) {
        try {
          destination.replaceStorage(bytes.size());
        } catch (...) {
          textStore::account.used -= room;
          throw;
        }
      }
      copyGroups(destination.data_, bytes);
      destination.size_ = static_cast<std::uint32_t>(bytes.size());
    }
    textStore::account.used -= destination.room_;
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
  Text text;
  if (bytes.empty()) return text;
  const std::size_t size = bytes.size();
  text.data_ = new char[size + readSlack + probeSize]();
  text.size_ = static_cast<std::uint32_t>(size);
  std::memcpy(text.data_, bytes.data(), size);
  const ByteGroup probe[2] = {groupOf(bytes.front()), groupOf(bytes.back())};
  std::memcpy(text.data_ + size + readSlack, probe, probeSize);
  return text;
}

Text::Text(const Text& other) : Text(TextBuilder::stored(other.bytes())) {}

// A constant handed over as a result is still a constant: the destination stores a copy.
// Kept out of line: the inline assignment of a result calls it on its rare path only.
[[gnu::noinline]] void assignConstant(Text& destination, const Text& constant, CallSite site) {
  TextBuilder::copyInto(destination, constant, site);
}

void assign(Text& destination, const Text& value, CallSite site) {
  TextBuilder::copyInto(destination, value, site);
}

TextPart::operator Text() && {
  Text text(bytes_.size(), Text::Uncharged{});
  copyGroups(text.data_, bytes_);
  text.room_ = room_;
  room_ = 0;
  return text;
}

void Text::replaceStorage(std::size_t length) {
  char* storage = inline_;
  if (length > inlineCapacity) storage = new char[length + readSlack];
  if (hasBlock()) delete[] data_;
  data_ = storage;
}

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
