// The search of a text for another: findText, the position of a pattern's first occurrence.
//
// Made inline at the call (docs/speed.md, Text): sixteen starts are tested at once on the
// pattern's first and last bytes (a one-byte pattern by one compare per sixteen bytes), and a
// start that passes is compared whole, a pattern of up to sixteen bytes as one group. A constant
// pattern brings those first and last bytes as groups of its own (Text::constantProbe); a keyword
// (keyword.h) has them, and its length, as constants of the code. Both texts may be read
// Text::readSlack bytes past their end, so no group needs a test for the end.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <string_view>

#include "runtime/errors/call_site.h"
#include "runtime/text/byte_group.h"
#include "runtime/text/keyword.h"
#include "runtime/text/text.h"

namespace kb {
namespace textSearch {

// The search for `pattern`, a pattern longer than one group, in `subject` from the group at
// `group` on, whose candidate starts (first and last bytes matched) are `starts`. Out of line:
// none of the lister's patterns is that long (docs/speed.md, Text).
Count findLongPatternFrom(std::string_view subject, std::string_view pattern, std::size_t group,
                          unsigned starts);

// Whether the `length` bytes at `at` are those at `pattern` (1 to 16 bytes; both may be read
// sixteen bytes on): one group compare, whose matched bytes from the first on must reach the
// length (the bits past the group's sixteen are clear, so the count stops there, and the
// unmatched bits are never none).
inline bool sameShortPatternAt(const char* at, const char* pattern, std::size_t length) {
  const unsigned matched = matchBits(groupAt(at) == groupAt(pattern));
  return lowestSetBit(~matched) >= length;
}

// The position (from 1) of a start found at `start`: above zero, as no text is longer than
// maxTextLength, which the caller's test of the position may take as known.
inline Count positionOf(std::size_t start) {
  assert(start < static_cast<std::size_t>(maxTextLength));
  if (start >= static_cast<std::size_t>(maxTextLength)) __builtin_unreachable();
  return static_cast<Count>(start + 1);
}

}  // namespace textSearch

// Position (from 1) of the first occurrence of pattern in subject; 0 when there is none. It
// cannot fail, so it keeps no statement record.
[[gnu::always_inline]] inline Count findText(const Text& subject, const Text& pattern,
                                             CallSite = CallSite::here()) {
  const std::string_view searched = pattern.bytes();
  const std::size_t length = searched.size();
  const std::size_t size = subject.size();
  // One test for an empty pattern and one longer than the subject: an empty pattern is found
  // at 1 in any text but the empty one.
  if (length - 1 >= size) return length == 0 && size != 0 ? 1 : 0;
  const char* const begin = subject.bytes().data();
  // A constant pattern brings its groups in its probe; any other has them made here.
  const bool constant = pattern.isConstant();
  ByteGroup first;
  if (constant) [[likely]] {
    first = groupAt(pattern.constantProbe());
  } else {
    first = groupOf(searched.front());
  }
  if (length == 1) {
    for (std::size_t group = 0; group < size; group += sizeof(ByteGroup)) {
      const unsigned found = matchBits(groupAt(begin + group) == first);
      if (found == 0) continue;
      const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(found));
      return start < size ? textSearch::positionOf(start) : 0;
    }
    return 0;
  }
  ByteGroup last;
  if (constant) [[likely]] {
    last = groupAt(pattern.constantProbe() + sizeof(ByteGroup));
  } else {
    last = groupOf(searched.back());
  }
  const std::size_t lastStart = size - length;
  // The pattern is no longer than the subject, so the first group holds a start to test.
  std::size_t group = 0;
  do {
    unsigned starts = matchBits((groupAt(begin + group) == first) &
                                (groupAt(begin + group + length - 1) == last));
    if (starts != 0) [[unlikely]] {
      if (length > sizeof(ByteGroup)) {
        return textSearch::findLongPatternFrom(subject.bytes(), searched, group, starts);
      }
      do {
        const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(starts));
        if (start > lastStart) return 0;
        if (textSearch::sameShortPatternAt(begin + start, searched.data(), length)) {
          return textSearch::positionOf(start);
        }
        starts &= starts - 1;
      } while (starts != 0);
    }
    group += sizeof(ByteGroup);
  } while (group <= lastStart);
  return 0;
}

// The same search for a keyword (keyword.h): its length and groups are constants, so nothing of
// the pattern is loaded or tested before the subject's first group is compared.
template <std::size_t length>
[[gnu::always_inline]] inline Count findText(const Text& subject, const Keyword<length>& pattern,
                                             CallSite = CallSite::here()) {
  const std::size_t size = subject.size();
  if (size < length) return 0;
  const char* const begin = subject.bytes().data();
  const ByteGroup first = pattern.firstGroup();
  if constexpr (length == 1) {
    for (std::size_t group = 0; group < size; group += sizeof(ByteGroup)) {
      const unsigned found = matchBits(groupAt(begin + group) == first);
      if (found == 0) continue;
      const std::size_t start = group + lowestSetBit(found);
      return start < size ? textSearch::positionOf(start) : 0;
    }
    return 0;
  } else {
    const ByteGroup last = pattern.lastGroup();
    const std::size_t lastStart = size - length;
    std::size_t group = 0;
    do {
      unsigned starts = matchBits((groupAt(begin + group) == first) &
                                  (groupAt(begin + group + length - 1) == last));
      if (starts != 0) [[unlikely]] {
        if constexpr (length > sizeof(ByteGroup)) {
          return textSearch::findLongPatternFrom(subject.bytes(), pattern.bytes(), group, starts);
        } else {
          do {
            const std::size_t start = group + lowestSetBit(starts);
            if (start > lastStart) return 0;
            if (textSearch::sameShortPatternAt(begin + start, pattern.data(), length)) {
              return textSearch::positionOf(start);
            }
            starts &= starts - 1;
          } while (starts != 0);
        }
      }
      group += sizeof(ByteGroup);
    } while (group <= lastStart);
    return 0;
  }
}

}  // namespace kb
