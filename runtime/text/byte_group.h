// Sixteen bytes looked at together: the searches of the string operations and of the field
// reader compare every byte of a group with one byte at once, then take the first that matched.
// A group may be read wherever sixteen bytes are there to read; which of them count is the
// caller's business.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kb {

using ByteGroup = unsigned char __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "byte order of the group masks");

inline ByteGroup groupAt(const char* bytes) {
  ByteGroup group;
  std::memcpy(&group, bytes, sizeof group);
  return group;
}

// A group of sixteen copies of `byte`.
inline ByteGroup groupOf(char byte) {
  const std::uint64_t eight = 0x0101010101010101ULL * static_cast<unsigned char>(byte);
  const std::uint64_t halves[2] = {eight, eight};
  ByteGroup group;
  std::memcpy(&group, halves, sizeof group);
  return group;
}

// One bit per byte of a comparison's result, set where the byte matched (bit 0 for the first).
inline unsigned matchBits(ByteGroup matches) {
#if defined(__SSE2__)
  using SignedGroup = char __attribute__((vector_size(16)));
  return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<SignedGroup&>(matches)));
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < sizeof matches; ++i) bits |= matches[i] != 0 ? 1u << i : 0;
  return bits;
#endif
}

// The index of the lowest set bit of `bits`, which has one: unlike std::countr_zero, no answer
// is made for no bit set, so a mask that cannot be empty costs no test for it.
inline std::size_t lowestSetBit(unsigned bits) {
  assert(bits != 0);
  return static_cast<std::size_t>(__builtin_ctz(bits));
}

}  // namespace kb
