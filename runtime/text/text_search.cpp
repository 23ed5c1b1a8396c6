#include "runtime/text/text_search.h"

#include <cstring>

namespace kb {
namespace textSearch {
namespace {

// Whether the bytes at `at` are those of `pattern`, longer than one group, whose first and last
// bytes are known to match: the first group is compared as one, the rest byte by byte.
bool sameLongPatternAt(const char* at, std::string_view pattern) {
  return sameShortPatternAt(at, pattern.data(), sizeof(ByteGroup)) &&
         std::memcmp(at + sizeof(ByteGroup), pattern.data() + sizeof(ByteGroup),
                     pattern.size() - sizeof(ByteGroup) - 1) == 0;
}

}  // namespace

// Kept out of line even by the optimising link (see the declaration).
[[gnu::noinline]] Count findLongPatternFrom(std::string_view subject, std::string_view pattern,
                                            std::size_t group, unsigned starts) {
  const std::size_t lastStart = subject.size() - pattern.size();
  const char* const begin = subject.data();
  const ByteGroup first = groupOf(pattern.front());
  const ByteGroup last = groupOf(pattern.back());
  for (;;) {
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(starts));
      if (start > lastStart) return 0;
      if (sameLongPatternAt(begin + start, pattern)) return positionOf(start);
    }
    group += sizeof(ByteGroup);
    if (group > lastStart) return 0;
    starts = matchBits((groupAt(begin + group) == first) &
                       (groupAt(begin + group + pattern.size() - 1) == last));
  }
}

}  // namespace textSearch
}  // namespace kb
