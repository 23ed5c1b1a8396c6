// Copies of bytes sixteen at a time, for the texts, the channels' blocks and the field reader's
// collection: each of them keeps a group of slack after its bytes, which may be read, and
// written, but never counts as bytes of its own.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "runtime/text/byte_group.h"

namespace kb {

// Sixteen bytes as the copies store them, at any address: a type that no record of the run-time
// base has, so that a store of copied bytes is known to leave the store's account, a text's
// length and a channel's cursor as they were, and the optimiser need not load them again after
// it. Packed, so that every compiler takes it to need no alignment.
struct [[gnu::packed]] StoredGroup {
  long long __attribute__((vector_size(16))) bytes;
};
static_assert(sizeof(StoredGroup) == sizeof(ByteGroup) && alignof(StoredGroup) == 1);

// Copies one group of sixteen bytes, read whole before any is written.
inline void copyGroup(char* to, const char* from) {
  const ByteGroup group = groupAt(from);
  StoredGroup stored;
  std::memcpy(&stored, &group, sizeof group);
  *reinterpret_cast<StoredGroup*>(to) = stored;
}

// Copies `bytes`, which may be read a group past their end, to `to`, which may be written a group
// past them, sixteen bytes at a time, front to back. Each group is read whole before it is
// written, so `to` may lie at or before the bytes' start within the same storage, as when a part
// of a text moves to the front of its own bytes (or onto itself). The first group is copied
// with no test, also for no bytes: `bytes` always points into storage with its slack (a text's,
// a block's, the collection's), never nowhere. Most bytes copied are fields, records and lines
// of up to four groups: those groups are copied each after a test of its own, with no loop's
// count kept.
//
// The text copies and the channels' copies (writeLine, the field reader's collection) share this
// one: every storage they copy between has the same slack of a group.
[[gnu::always_inline]] inline void copyGroups(char* to, std::string_view bytes) {
  constexpr std::size_t group = sizeof(ByteGroup);
  const std::size_t size = bytes.size();
  const char* const from = bytes.data();
  assert(from != nullptr);
  copyGroup(to, from);
  if (size <= group) return;
  copyGroup(to + group, from + group);
  if (size <= 2 * group) return;
  copyGroup(to + 2 * group, from + 2 * group);
  if (size <= 3 * group) return;
  copyGroup(to + 3 * group, from + 3 * group);
  for (std::size_t at = 4 * group; at < size; at += group) copyGroup(to + at, from + at);
}

}  // namespace kb
