#include "runtime/text_search.h"

#include <bit>
#include <cstring>

#include "runtime/byte_group.h"

namespace kb {
namespace {

// The lengths of every text are bounded by the store and by the operations' own checks.
Count countOf(std::size_t length) {
  return static_cast<Count>(length);
}

// The bytes of a pattern that a group of starts is tested on: its first and last bytes, and
// for a pattern of up to three bytes its middle one too, which then makes a compare needless.
// A longer pattern's candidates are compared whole, and pass the two bytes rarely enough that
// a third test costs more than it saves.
template <bool middleToo>
struct PatternProbe {
  std::size_t length, middle;
  ByteGroup first, inside, last;

  explicit PatternProbe(std::string_view pattern)
      : length(pattern.size()),
        middle(pattern.size() / 2),
        first(groupOf(pattern.front())),
        inside(middleToo ? groupOf(pattern[pattern.size() / 2]) : ByteGroup{}),
        last(groupOf(pattern.back())) {}

  // The starts among the sixteen from `from` on at which the probed bytes match.
  unsigned startsAt(const char* from) const {
    ByteGroup matches = (groupAt(from) == first) & (groupAt(from + length - 1) == last);
    if constexpr (middleToo) matches &= groupAt(from + middle) == inside;
    return matchBits(matches);
  }
};
using ShortPatternProbe = PatternProbe<true>;
using LongPatternProbe = PatternProbe<false>;

// Whether the `length` bytes at `at` are those of `pattern`. Both may be read sixteen bytes
// on, as a text's bytes and a start that leaves room for the whole pattern can: a pattern of
// up to sixteen bytes is compared as one group.
bool samePatternAt(const char* at, std::string_view pattern) {
  if (pattern.size() > sizeof(ByteGroup)) {
    return std::memcmp(at + 1, pattern.data() + 1, pattern.size() - 2) == 0;
  }
  const unsigned counted = (1u << pattern.size()) - 1;
  return (~matchBits(groupAt(at) == groupAt(pattern.data())) & counted) == 0;
}

// The search from the group at `group` on, whose further candidate starts are `starts`: each
// candidate is compared whole. Kept apart from the search's fast loop, so that the loop keeps
// its probe in registers.
[[gnu::noinline]] std::size_t searchFromCandidates(std::string_view subject,
                                                   std::string_view pattern, std::size_t group,
                                                   unsigned starts) {
  const std::size_t lastStart = subject.size() - pattern.size();
  const char* const begin = subject.data();
  // The candidates of the first group are compared before the probe is made: the search most
  // often ends among them.
  const auto matchAmong = [&](std::size_t from, unsigned candidates) {
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t start = from + static_cast<std::size_t>(std::countr_zero(candidates));
      if (start > lastStart) return std::string_view::npos - 1;
      if (samePatternAt(begin + start, pattern)) return start;
    }
    return std::string_view::npos;
  };
  constexpr std::size_t noMore = std::string_view::npos - 1;
  std::size_t found = matchAmong(group, starts);
  if (found == noMore) return std::string_view::npos;
  if (found != std::string_view::npos) return found;
  const LongPatternProbe probe(pattern);
  for (group += sizeof(ByteGroup); group <= lastStart; group += sizeof(ByteGroup)) {
    found = matchAmong(group, probe.startsAt(begin + group));
    if (found == noMore) return std::string_view::npos;
    if (found != std::string_view::npos) return found;
  }
  return std::string_view::npos;
}

// Position (from 0) of the first `byte` in `subject`, a text's bytes, which may be read up to
// Text::readSlack bytes past their end; npos when there is none. A one-byte pattern needs
// neither the probe's three bytes nor a compare: sixteen bytes are tested at once.
std::size_t firstOccurrenceOf(std::string_view subject, char byte) {
  const ByteGroup key = groupOf(byte);
  const char* const begin = subject.data();
  for (std::size_t group = 0; group < subject.size(); group += sizeof(ByteGroup)) {
    const unsigned found = matchBits(groupAt(begin + group) == key);
    if (found == 0) continue;
    const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(found));
    return start < subject.size() ? start : std::string_view::npos;
  }
  return std::string_view::npos;
}

// Position (from 0) of the first occurrence of `pattern` (not empty, not longer than `subject`)
// in `subject`, a text's bytes, which may be read up to Text::readSlack bytes past their end;
// npos when there is none. Sixteen starts are tested at once by the probe's bytes.
std::size_t firstOccurrence(std::string_view subject, std::string_view pattern) {
  if (pattern.size() == 1) return firstOccurrenceOf(subject, pattern.front());
  const std::size_t lastStart = subject.size() - pattern.size();
  const char* const begin = subject.data();
  if (pattern.size() <= 3) {
    const ShortPatternProbe probe(pattern);
    for (std::size_t group = 0; group <= lastStart; group += sizeof(ByteGroup)) {
      const unsigned starts = probe.startsAt(begin + group);
      if (starts == 0) continue;
      // The first candidate is the whole pattern: no compare is needed.
      const std::size_t start = group + static_cast<std::size_t>(std::countr_zero(starts));
      return start <= lastStart ? start : std::string_view::npos;
    }
    return std::string_view::npos;
  }
  const LongPatternProbe probe(pattern);
  for (std::size_t group = 0; group <= lastStart; group += sizeof(ByteGroup)) {
    const unsigned starts = probe.startsAt(begin + group);
    if (starts != 0) return searchFromCandidates(subject, pattern, group, starts);
  }
  return std::string_view::npos;
}

}  // namespace

Count findText(const Text& subject, const Text& pattern, CallSite) {
  // One test for an empty pattern and one longer than the subject: an empty pattern is found
  // at 1 in any text but the empty one.
  if (pattern.size() - 1 >= subject.size()) return pattern.empty() && !subject.empty() ? 1 : 0;
  const std::size_t start = firstOccurrence(subject.bytes(), pattern.bytes());
  return start == std::string_view::npos ? 0 : countOf(start + 1);
}

}  // namespace kb
