// The sort's entry for a line and its key: bytes of the line at a depth, packed into one
// integer that orders two lines at that depth by one compare.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "qsort/line_scan.h"

namespace kb::sorting {

// A line of the text as the sort holds it: `key` is seven bytes of the line from the depth
// being ordered (big-endian, zero padded) above one byte saying how many bytes the line has
// left there (0 to 7, or moreLeft for more than seven), so that one integer compare orders two
// lines at that depth, a line ending first before a zero byte. `offset` is where the line
// starts; its length is found again in the text (up to its LF) when it is needed. A text under
// 4 GiB takes 32-bit offsets, which makes an entry twelve bytes.
template <typename Offset>
struct __attribute__((packed)) LineEntry {
  std::uint64_t key;
  Offset offset;
};

constexpr std::size_t keyBytes = 7;
constexpr std::uint64_t moreLeft = keyBytes + 1;
constexpr std::uint64_t leftMask = 0xff;

inline std::uint64_t bigEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The key of the bytes at `bytes`, of which `left` belong to the line. `wholeWord`: eight
// bytes may be read there, as one word, of which those past the line are then masked off.
inline std::uint64_t keyOf(const char* bytes, std::size_t left, bool wholeWord = false) {
  std::uint64_t word = 0;
  const std::size_t kept = std::min(left, keyBytes);
  if (wholeWord) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (std::size_t at = 0; at < kept; ++at) {
      reinterpret_cast<unsigned char*>(&word)[at] = static_cast<unsigned char>(bytes[at]);
    }
  }
  const std::uint64_t keptBytes = kept == 0 ? 0 : ~std::uint64_t{0} << (64 - 8 * kept);
  return (bigEndian(word) & keptBytes) | std::min<std::uint64_t>(left, moreLeft);
}

// The key of the line that starts at `start`, `depth` bytes in; the line has at least `depth`
// bytes. Only the next nine bytes are looked at: an LF further on means more than seven left.
inline std::uint64_t keyAt(std::string_view text, std::size_t start, std::size_t depth) {
  const std::size_t from = start + depth;
  constexpr std::size_t fullWindow = keyBytes + 2;
  const char* const bytes = text.data() + from;
  std::size_t lf = fullWindow;
  std::size_t window = fullWindow;
  if (text.size() - from >= 16) {
    const unsigned mask = lineFeedsOf16(bytes) & ((1u << fullWindow) - 1);
    if (mask != 0) lf = static_cast<std::size_t>(std::countr_zero(mask));
  } else {
    window = std::min(text.size() - from, fullWindow);
    lf = 0;
    while (lf < window && bytes[lf] != '\n') ++lf;
  }
  std::size_t left = moreLeft;
  if (lf < window) {
    std::size_t end = from + lf;
    if (end > start && text[end - 1] == '\r') --end;
    left = end - from;
  } else if (window < fullWindow) {
    left = text.size() - from;
  }
  return keyOf(bytes, left, text.size() - from >= 8);
}

}  // namespace kb::sorting
