#include "runtime/text.h"

#include <cstring>
#include <utility>

#include "runtime/errors.h"

namespace kb {
namespace {

constexpr char blank = ' ';

// The lengths of every text are bounded by the store and by the operations' own checks.
Count countOf(std::size_t length) {
  return static_cast<Count>(length);
}

// Position (from 1) of the first occurrence of `pattern` (not empty, not longer than `subject`)
// in `subject`; 0 when there is none. Blanks are frequent in log text and the keywords often
// begin with one, so the search runs on the pattern's first byte that is not a blank (memchr)
// and each candidate is compared whole.
std::size_t firstOccurrence(std::string_view subject, std::string_view pattern) {
  std::size_t key = pattern.find_first_not_of(blank);
  if (key == std::string_view::npos) key = 0;
  const char wanted = pattern[key];
  const char* const begin = subject.data();
  const char* const lastStart = begin + (subject.size() - pattern.size());
  for (const char* from = begin + key; from <= lastStart + key;) {
    const void* hit =
        std::memchr(from, wanted, static_cast<std::size_t>(lastStart + key - from) + 1);
    if (hit == nullptr) return 0;
    const char* const start = static_cast<const char*>(hit) - key;
    if (std::memcmp(start, pattern.data(), pattern.size()) == 0) {
      return static_cast<std::size_t>(start - begin) + 1;
    }
    from = static_cast<const char*>(hit) + 1;
  }
  return 0;
}

}  // namespace

namespace textStore {
void place(std::int32_t room) {
  if (!tryPlace(room)) raiseRunTimeError(error::outOfStringSpace);
}
void release(std::int32_t room) {
  detail::storeAccount.used -= room;
  if (detail::storeAccount.used < 0) raiseRunTimeError(error::stringSpaceCorrupt);
}
void reset() {
  detail::storeAccount = detail::StoreAccount{};
}
}  // namespace textStore

// Builds texts in place: the bytes are written straight into the new text, so no intermediate
// string is made.
struct TextBuilder {
  // A stored text of `length` bytes, its room placed, its bytes for the caller to write.
  static Text placed(std::size_t length) {
    Text text(length, Text::Uncharged{});
    text.charge();
    return text;
  }

  static Text stored(std::string_view bytes) {
    Text text = placed(bytes.size());
    if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
    return text;
  }

  static Text joined(std::string_view left, std::string_view right) {
    Text text = placed(left.size() + right.size());
    if (!left.empty()) std::memcpy(text.data_, left.data(), left.size());
    if (!right.empty()) std::memcpy(text.data_ + left.size(), right.data(), right.size());
    return text;
  }

  static Text filled(std::size_t count, char byte) {
    Text text = placed(count);
    std::memset(text.data_, byte, count);
    return text;
  }

  // A stored copy of `value` is placed while the destination's old text still occupies its
  // room, which is released afterwards. The destination's own storage takes the bytes.
  static void copyInto(Text& destination, const Text& value) {
    const std::int32_t room = roomFor(value.size());
    textStore::place(room);
    if (&destination != &value) {
      try {
        destination.copyBytes(value.bytes());
      } catch (...) {
        detail::storeAccount.used -= room;
        throw;
      }
    }
    detail::storeAccount.used -= destination.room_;
    destination.room_ = room;
  }
};

Text::Text(std::size_t length, Uncharged) : size_(length) {
  if (length > inlineCapacity) data_ = new char[length];
}

void Text::charge() {
  const std::int32_t room = roomFor(size_);
  textStore::place(room);
  room_ = room;
}

void Text::copyBytes(std::string_view bytes) {
  if (bytes.size() <= inlineCapacity) {
    freeBlock();
    data_ = inline_;
  } else {
    char* const block = new char[bytes.size()];
    freeBlock();
    data_ = block;
  }
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  size_ = bytes.size();
}

// The room is placed before the bytes are copied; a text that finds none is freed again.
Text::Text(std::string bytes) : Text(bytes.size(), Uncharged{}) {
  charge();
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

Text Text::stored(std::string_view bytes) {
  return TextBuilder::stored(bytes);
}

Text Text::constant(std::string_view bytes) {
  Text text(bytes.size(), Uncharged{});
  if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
  return text;
}

Text::Text(const Text& other) : Text(other.size(), Uncharged{}) {
  charge();
  if (!other.empty()) std::memcpy(data_, other.data_, size_);
}

void assign(Text& destination, Text&& result, CallSite site) {
  const StatementScope statement(site);
  if (result.room() == 0 && !result.empty()) {
    // A constant handed over as a result is still a constant: the destination stores a copy.
    TextBuilder::copyInto(destination, result);
    return;
  }
  destination = std::move(result);
}

void assign(Text& destination, const Text& value, CallSite site) {
  const StatementScope statement(site);
  TextBuilder::copyInto(destination, value);
}

Count findText(const Text& subject, const Text& pattern, CallSite site) {
  const StatementScope statement(site);
  if (subject.empty()) return 0;
  if (pattern.empty()) return 1;
  if (pattern.size() > subject.size()) return 0;
  return countOf(firstOccurrence(subject.bytes(), pattern.bytes()));
}

Text leftText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  return TextBuilder::stored(text.bytes().substr(0, static_cast<std::size_t>(count)));
}

Text rightText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  const std::size_t wanted = static_cast<std::size_t>(count);
  if (wanted >= text.size()) return TextBuilder::stored(text.bytes());
  return TextBuilder::stored(text.bytes().substr(text.size() - wanted));
}

Text trimLeft(const Text& text, CallSite site) {
  const StatementScope statement(site);
  const std::size_t first = text.bytes().find_first_not_of(blank);
  if (first == std::string_view::npos) return Text();
  return TextBuilder::stored(text.bytes().substr(first));
}

Text trimRight(const Text& text, CallSite site) {
  const StatementScope statement(site);
  const std::size_t last = text.bytes().find_last_not_of(blank);
  if (last == std::string_view::npos) return Text();
  return TextBuilder::stored(text.bytes().substr(0, last + 1));
}

Text joinText(const Text& left, const Text& right, CallSite site) {
  const StatementScope statement(site);
  const std::size_t length = left.size() + right.size();
  if (length > static_cast<std::size_t>(maxTextLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  if (length == 0) return Text();
  return TextBuilder::joined(left.bytes(), right.bytes());
}

Text repeatChar(Count count, const Text& text, CallSite site) {
  const StatementScope statement(site);
  if (text.empty() || count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  return TextBuilder::filled(static_cast<std::size_t>(count), text.bytes().front());
}

}  // namespace kb
