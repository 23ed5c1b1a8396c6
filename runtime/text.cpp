#include "runtime/text.h"

#include <cmath>
#include <utility>

#include "runtime/errors.h"

namespace kb {
namespace {

// The run-time base's record of the text store.
struct StoreAccount {
  std::int32_t capacity = textStoreCapacity;
  std::int32_t used = 0;
};

StoreAccount store;

constexpr char blank = ' ';

// The lengths of every text are bounded by the store and by the operations' own checks.
Count countOf(std::size_t length) { return static_cast<Count>(length); }

Text stored(std::string_view bytes) { return Text(std::string(bytes)); }

}  // namespace

namespace textStore {
std::int32_t capacity() { return store.capacity; }
std::int32_t used() { return store.used; }
std::int32_t freeRoom() { return store.capacity - store.used; }
void place(std::int32_t room) {
  if (!tryPlace(room)) raiseRunTimeError(error::outOfStringSpace);
}
bool tryPlace(std::int32_t room) {
  if (room > freeRoom()) return false;
  store.used += room;
  return true;
}
void release(std::int32_t room) {
  store.used -= room;
  if (store.used < 0) raiseRunTimeError(error::stringSpaceCorrupt);
}
void reset() { store = StoreAccount{}; }
}  // namespace textStore

Text::Text(std::string bytes) : room_(roomFor(bytes.size())) {
  textStore::place(room_);
  bytes_ = std::move(bytes);
}

Text::Text(std::string bytes, Uncharged) : bytes_(std::move(bytes)) {}

Text Text::constant(std::string_view bytes) { return Text(std::string(bytes), Uncharged{}); }

Text::Text(const Text& other) : room_(roomFor(other.size())) {
  textStore::place(room_);
  bytes_ = other.bytes_;
}

Text::Text(Text&& other) noexcept
    : bytes_(std::move(other.bytes_)), room_(std::exchange(other.room_, 0)) {
  other.bytes_.clear();
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    store.used -= room_;
    bytes_ = std::move(other.bytes_);
    room_ = std::exchange(other.room_, 0);
    other.bytes_.clear();
  }
  return *this;
}

Text::~Text() { store.used -= room_; }

void assign(Text& destination, Text&& result, CallSite site) {
  const StatementScope statement(site);
  if (result.room() == 0 && !result.empty()) {
    // A constant handed over as a result is still a constant: the destination stores a copy.
    destination = Text(result);
    return;
  }
  destination = std::move(result);
}

void assign(Text& destination, const Text& value, CallSite site) {
  const StatementScope statement(site);
  Text copy(value);  // placed while the destination's old text still occupies its room
  destination = std::move(copy);
}

Count findText(const Text& subject, const Text& pattern, CallSite site) {
  const StatementScope statement(site);
  if (subject.empty()) return 0;
  if (pattern.empty()) return 1;
  if (pattern.size() > subject.size()) return 0;
  const std::size_t found = subject.bytes().find(pattern.bytes());
  return found == std::string_view::npos ? 0 : countOf(found + 1);
}

Text leftText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  return stored(text.bytes().substr(0, static_cast<std::size_t>(count)));
}

Text rightText(const Text& text, Count count, CallSite site) {
  const StatementScope statement(site);
  if (count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  const std::size_t wanted = static_cast<std::size_t>(count);
  if (wanted >= text.size()) return stored(text.bytes());
  return stored(text.bytes().substr(text.size() - wanted));
}

Text trimLeft(const Text& text, CallSite site) {
  const StatementScope statement(site);
  const std::size_t first = text.bytes().find_first_not_of(blank);
  if (first == std::string_view::npos) return Text();
  return stored(text.bytes().substr(first));
}

Text trimRight(const Text& text, CallSite site) {
  const StatementScope statement(site);
  const std::size_t last = text.bytes().find_last_not_of(blank);
  if (last == std::string_view::npos) return Text();
  return stored(text.bytes().substr(0, last + 1));
}

Text joinText(const Text& left, const Text& right, CallSite site) {
  const StatementScope statement(site);
  const std::size_t length = left.size() + right.size();
  if (length > static_cast<std::size_t>(maxTextLength)) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  if (length == 0) return Text();
  std::string bytes;
  bytes.reserve(length);
  bytes.append(left.bytes()).append(right.bytes());
  return Text(std::move(bytes));
}

bool sameText(const Text& a, const Text& b) { return a.bytes() == b.bytes(); }

Text repeatChar(Count count, const Text& text, CallSite site) {
  const StatementScope statement(site);
  if (text.empty() || count < 0) raiseRunTimeError(error::illegalFunctionCall);
  if (count == 0) return Text();
  return Text(std::string(static_cast<std::size_t>(count), text.bytes().front()));
}

Count textLength(const Text& text) { return countOf(text.size()); }

Count toCount(Number value, CallSite site) {
  const StatementScope statement(site);
  if (!std::isfinite(value)) raiseRunTimeError(error::overflow);
  // Rounding to nearest with halves to even is the default rounding mode of the host.
  const Number rounded = std::nearbyint(value);
  if (rounded < -32768.0f || rounded > 32767.0f) raiseRunTimeError(error::overflow);
  return static_cast<Count>(rounded);
}

}  // namespace kb
