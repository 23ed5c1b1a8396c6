// Finding lines in the text: line feeds sixteen bytes at a time, where a line ends, how many
// lines a part holds, where the text halves at a line end, and the byte order of two lines.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kb::sorting {

// Bit i set where byte i of the sixteen at `bytes` is an LF.
inline unsigned lineFeedsOf16(const char* bytes) {
#if defined(__SSE2__)
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8('\n'))));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) mask |= unsigned{bytes[at] == '\n'} << at;
  return mask;
#endif
}

// Where the line that starts at `start` ends, its LF searched for from `from`: the LF, or the
// CR before it, or the end of the text for a last line without LF (whose CR stays in it). Most
// lines are short: their first bytes are searched in place, the rest of a long one by memchr.
inline std::size_t lineEnd(std::string_view text, std::size_t start, std::size_t from) {
  constexpr std::size_t searchedInPlace = 64;
  std::size_t lf = text.size();
  std::size_t at = from;
  if (text.size() - from >= searchedInPlace) {
    const char* const bytes = text.data() + from;
    const std::uint64_t mask = std::uint64_t{lineFeedsOf16(bytes)} |
                               std::uint64_t{lineFeedsOf16(bytes + 16)} << 16 |
                               std::uint64_t{lineFeedsOf16(bytes + 32)} << 32 |
                               std::uint64_t{lineFeedsOf16(bytes + 48)} << 48;
    if (mask != 0) lf = from + static_cast<std::size_t>(std::countr_zero(mask));
    at = from + searchedInPlace;
  }
  if (lf == text.size() && at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!found) return text.size();
    lf = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }
  if (lf == text.size()) return lf;
  return lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
}

// The line of `text` that starts at `offset`, without its line end, and where the next starts.
struct TextLine {
  std::string_view line;
  std::size_t next;
};

inline TextLine lineAt(std::string_view text, std::size_t offset) {
  const std::size_t end = lineEnd(text, offset, offset);
  if (end == text.size()) return {text.substr(offset), end};
  // The line end is an LF, or a CR and its LF.
  return {text.substr(offset, end - offset), end + (text[end] == '\r' ? 2 : 1)};
}

// How many LF bytes the text holds.
std::size_t countLineFeeds(std::string_view text);

// How many lines start in `part`: one per LF, and a last one without LF.
std::size_t linesIn(std::string_view part);

// The size of a text from which on two threads each take half of a pass over it.
constexpr std::size_t worthHalving = std::size_t{1} << 20;

// Where the second half of the text starts: after the first LF from its middle on, or at the
// end of the text when there is none.
std::size_t halfAtLineEnd(std::string_view text);

// Whether line `a` comes before line `b` in byte order, a prefix first.
inline bool lineBefore(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

}  // namespace kb::sorting
