// The search of a text for another: findText, the position of a pattern's first occurrence.
//
// Made inline at the call (docs/speed.md, Text): sixteen starts are tested at once on the
// pattern's first and last bytes (a one-byte pattern by one compare per sixteen bytes), and a
// start that passes is compared whole, a pattern of up to sixteen bytes as one group. A constant
// pattern brings those first and last bytes as groups of its own (Text::constantProbe); a keyword
// (keyword.h) has them, and its length, as constants of the code. Both texts may be read
// Text::readSlack bytes past their end, so no group needs a test for the end.
#pragma once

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

namespace textSearch {

// A stored text as the search reads a pattern: its length loaded, its groups from a constant's
// probe or made from its first and last bytes. A keyword (keyword.h) is read by the same names,
// with its length and groups constants of the code.
class StoredPattern {
 public:
  explicit StoredPattern(const Text& text)
      : length(text.size()), text_(text), constant_(text.isConstant()) {}

  const std::size_t length;
  std::string_view bytes() const { return text_.bytes(); }
  const char* data() const { return text_.bytes().data(); }
  ByteGroup firstGroup() const {
    if (constant_) [[likely]] {
      return groupAt(text_.constantProbe());
    }
    return groupOf(bytes().front());
  }
  ByteGroup lastGroup() const {
    if (constant_) [[likely]] {
      return groupAt(text_.constantProbe() + sizeof(ByteGroup));
    }
    return groupOf(bytes().back());
  }

 private:
  const Text& text_;
  const bool constant_;
};

// The search itself, for a stored pattern or a keyword; for a keyword every test of the
// pattern's length is of a constant, and goes when the search is made inline.
template <class Pattern>
[[gnu::always_inline]] inline Count findPattern(const Text& subject, const Pattern& pattern) {
  const std::size_t length = pattern.length;
  const std::size_t size = subject.size();
  // One test for an empty pattern and one longer than the subject: an empty pattern is found
  // at 1 in any text but the empty one.
  if (length - 1 >= size) return length == 0 && size != 0 ? 1 : 0;
  const char* const begin = subject.bytes().data();
  const ByteGroup first = pattern.firstGroup();
  if (length == 1) {
    for (std::size_t group = 0; group < size; group += sizeof(ByteGroup)) {
      const unsigned found = matchBits(groupAt(begin + group) == first);
      if (found == 0) continue;
      const std::size_t start = group + lowestSetBit(found);
      return start < size ? positionOf(start) : 0;
    }
    return 0;
  }
  const ByteGroup last = pattern.lastGroup();
  const std::size_t lastStart = size - length;
  // The pattern is no longer than the subject, so the first group holds a start to test.
  std::size_t group = 0;
  do {
    unsigned starts = matchBits((groupAt(begin + group) == first) &
                                (groupAt(begin + group + length - 1) == last));
    if (starts != 0) [[unlikely]] {
      if (length > sizeof(ByteGroup)) {
        return findLongPatternFrom(subject.bytes(), pattern.bytes(), group, starts);
      }
      do {
        const std::size_t start = group + lowestSetBit(starts);
        if (start > lastStart) return 0;
        if (sameShortPatternAt(begin + start, pattern.data(), length)) {
          return positionOf(start);
        }
        starts &= starts - 1;
      } while (starts != 0);
    }
    group += sizeof(ByteGroup);
  } while (group <= lastStart);
  return 0;
}

}  // namespace textSearch

// Position (from 1) of the first occurrence of pattern in subject; 0 when there is none. It
// cannot fail, so it keeps no statement record.
[[gnu::always_inline]] inline Count findText(const Text& subject, const Text& pattern,
                                             CallSite = CallSite::here()) {
  return textSearch::findPattern(subject, textSearch::StoredPattern(pattern));
}

// The same search for a keyword (keyword.h): its length and groups are constants, so nothing of
// the pattern is loaded or tested before the subject's first group is compared.
template <std::size_t length>
[[gnu::always_inline]] inline Count findText(const Text& subject, const Keyword<length>& pattern,
                                             CallSite = CallSite::here()) {
  return textSearch::findPattern(subject, pattern);
}

}  // namespace kb
