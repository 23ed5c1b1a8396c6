#include "runtime/text/text_value.h"

#include <cstring>
#include <utility>

#include "runtime/text/byte_group.h"
#include "runtime/text/group_copy.h"
#include "runtime/text/text_results.h"

namespace kb {

// Kept out of line even by the optimising link: most texts have no block (docs/speed.md, Text).
[[gnu::noinline, gnu::cold]] void Text::freeBlock() noexcept {
  delete[] data_;
}

char* Text::newBlock(std::size_t length) {
  char* const block = new char[length + readSlack];
  std::memset(block + length, 0, readSlack);
  return block;
}

Text::Text(std::size_t length, Uncharged) : size_(static_cast<std::uint16_t>(length)) {
  if (length > inlineCapacity) data_ = newBlock(length);
}

// The room is charged before the bytes are copied.
Text::Text(std::string bytes) : Text(stored(bytes)) {}

// A text stored by another run-time operation fails, if it must, for the statement in progress.
Text Text::stored(std::string_view bytes) {
  const std::int32_t room = roomFor(bytes.size());
  textStore::charge(room);
  Text text(bytes.size(), Uncharged{});
  text.room_ = room;
  if (!bytes.empty()) std::memcpy(text.data_, bytes.data(), bytes.size());
  return text;
}

Text Text::constant(std::string_view bytes) {
  Text text;
  if (bytes.empty()) return text;
  const std::size_t size = bytes.size();
  text.data_ = new char[size + readSlack + probeSize]();
  text.size_ = static_cast<std::uint16_t>(size);
  text.constant_ = true;
  std::memcpy(text.data_, bytes.data(), size);
  const ByteGroup probe[2] = {groupOf(bytes.front()), groupOf(bytes.back())};
  std::memcpy(text.data_ + size + readSlack, probe, probeSize);
  return text;
}

Text::Text(const Text& other) : Text(stored(other.bytes())) {}

Text::Text(TextPart part) : Text(part.bytes_.size(), Uncharged{}) {
  part.checkSource();
  copyGroups(data_, part.bytes_);
  room_ = part.room_;
  part.room_ = 0;
}

void Text::replaceStorage(std::size_t length) {
  noteChange();
  char* storage = inline_;
  if (length > inlineCapacity) storage = newBlock(length);
  if (hasBlock()) delete[] data_;
  data_ = storage;
  constant_ = false;
}

inline void Text::copyFrom(const Text& value, CallSite site) {
  const std::int32_t room = roomFor(value.size());
  textStore::charge(room, site);
  noteChange();
  if (&value != this) {
    const std::string_view bytes = value.bytes();
    if (hasBlock() || bytes.size() > inlineCapacity) {
      try {
        replaceStorage(bytes.size());
      } catch (...) {
        textStore::release(room);
        throw;
      }
    }
    copyGroups(data_, bytes);
    size_ = static_cast<std::uint16_t>(bytes.size());
  } else {
    // A constant assigned to itself becomes a stored copy in place.
    constant_ = false;
  }
  textStore::release(room_);
  room_ = room;
}

// Kept out of line: the inline assignment of a result calls it on its rare path only.
[[gnu::noinline]] void assignConstant(Text& destination, const Text& constant, CallSite site) {
  assign(destination, constant, site);
}

void assign(Text& destination, const Text& value, CallSite site) {
  destination.copyFrom(value, site);
}

}  // namespace kb
