// Ordering the lines of a text, whose entries begin ordered by their first bytes: groups of
// lines alike so far are ordered again from the first byte where they differ.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "qsort/line_key.h"
#include "qsort/line_scan.h"
#include "qsort/radix_sort.h"

namespace kb::sorting {

// How many leading bytes two stretches agree on, looked at up to `limit` bytes.
inline std::size_t agreeingBytes(const char* a, const char* b, std::size_t limit) {
  std::size_t at = 0;
  for (; at + 8 <= limit; at += 8) {
    std::uint64_t wordA;
    std::uint64_t wordB;
    std::memcpy(&wordA, a + at, 8);
    std::memcpy(&wordB, b + at, 8);
    if (wordA != wordB) {
      const std::uint64_t differ = wordA ^ wordB;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                 : std::countl_zero(differ);
      return at + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// How many lines ahead the text is asked for when lines are visited out of text order.
constexpr std::ptrdiff_t lookAhead = 16;
// How far into a line its second cache line is asked for, for a line written out.
constexpr std::size_t lineSpan = 56;

template <typename Offset>
class LineSorter {
 public:
  using Entry = LineEntry<Offset>;
  using Iterator = Entry*;

  explicit LineSorter(std::string_view text) : text_(text) {}

  // Writes the entries of the lines that start in [from, to), which ends at a line end or at the
  // end of the text, to `out`; returns how many there are.
  std::size_t fillLines(std::size_t from, std::size_t to, Entry* out) const {
    assert(from <= to && to <= text_.size() && (to == text_.size() || text_[to - 1] == '\n'));
    const char* const text = text_.data();
    Entry* next = out;
    std::size_t start = from;
    const auto lineEndsAt = [&](std::size_t lf) {
      const std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
      *next++ = {keyOf(text + start, end - start, text_.size() - start >= 8),
                 static_cast<Offset>(start)};
      start = lf + 1;
    };
    std::size_t at = from;
    for (; at + 16 <= to; at += 16) {
      for (unsigned mask = lineFeedsOf16(text + at); mask != 0; mask &= mask - 1) {
        lineEndsAt(at + static_cast<std::size_t>(std::countr_zero(mask)));
      }
    }
    for (; at < to; ++at) {
      if (text[at] == '\n') lineEndsAt(at);
    }
    // A last line without LF keeps a CR at its end.
    if (start < to) *next++ = {keyOf(text + start, to - start), static_cast<Offset>(start)};
    return static_cast<std::size_t>(next - out);
  }

  std::string_view lineOf(const Entry& line) const {
    const std::size_t start = line.offset;
    return text_.substr(start, lineEnd(text_, start, start) - start);
  }

  void prefetch(const Entry& line, std::size_t depth = 0) const {
    __builtin_prefetch(text_.data() + static_cast<std::size_t>(line.offset) + depth);
  }

  // Orders the lines, whose keys are those of depth 0. Each group of lines with one key that
  // has more bytes is settled by one whole-line compare when its lines are all the same, and
  // otherwise ordered again from the first byte where they differ; a work list instead of
  // recursion, since lines may be very long.
  void sort(Iterator begin, Iterator end) const {
    struct Group {
      Iterator begin;
      Iterator end;
      std::size_t depth;
    };
    std::vector<Group> work;
    sortByKey(begin, end);
    const auto pushGroups = [&](Iterator from, Iterator to, std::size_t depth) {
      for (Iterator group = from; group != to;) {
        const std::uint64_t key = group->key;
        Iterator groupEnd = group + 1;
        while (groupEnd != to && groupEnd->key == key) ++groupEnd;
        if (groupEnd - group > 1 && (key & leftMask) == moreLeft) {
          const std::size_t agreed = agreeingDepth(group, groupEnd, depth + keyBytes);
          if (agreed != allTheSame) work.push_back({group, groupEnd, agreed});
        }
        group = groupEnd;
      }
    };
    pushGroups(begin, end, 0);
    while (!work.empty()) {
      const Group group = work.back();
      work.pop_back();
      for (Iterator line = group.begin; line != group.end; ++line) {
        if (group.end - line > lookAhead) {
          prefetch(*(line + lookAhead), group.depth);
          prefetch(*(line + lookAhead), group.depth + 15);
        }
        line->key = keyAt(text_, line->offset, group.depth);
      }
      sortByKey(group.begin, group.end);
      pushGroups(group.begin, group.end, group.depth);
    }
  }

 private:
  static constexpr std::size_t allTheSame = ~std::size_t{0};

  // The lines of the group agree on their first `from` bytes and have more. Returns
  // allTheSame when every line is the group's first line byte for byte, else how many bytes
  // all of them agree on (where the group is to be ordered next), or just `from` as soon as two
  // of them agree on fewer than a key's bytes more. Each line is compared with the first only
  // up to what all before it agree on, and only the first line's end is searched for: the
  // bytes compared are of the first line, which holds no LF, so a line that ends among them
  // shows its LF (or CR LF) where it differs.
  std::size_t agreeingDepth(Iterator begin, Iterator end, std::size_t from) const {
    const std::size_t firstStart = begin->offset;
    const std::size_t firstLength = lineEnd(text_, firstStart, firstStart + from) - firstStart;
    const char* const first = text_.data() + firstStart;
    const char* const text = text_.data();
    bool same = true;
    std::size_t agreed = firstLength;
    for (Iterator line = begin + 1; line != end; ++line) {
      if (end - line > lookAhead) prefetch(*(line + lookAhead), from);
      const std::size_t start = line->offset;
      const std::size_t limit = std::min(agreed, text_.size() - start);
      std::size_t common = from + agreeingBytes(text + start + from, first + from, limit - from);
      // A CR directly before the LF belongs to the line end.
      const std::size_t at = start + common;
      if (common > from && at < text_.size() && text[at] == '\n' && text[at - 1] == '\r') {
        --common;
      }
      if (common < agreed) {
        agreed = common;
        same = false;
        // Agreeing on fewer than a key's bytes more: the next step is an ordinary one.
        if (agreed < from + keyBytes) return from;
      } else if (same && !endsAt(start + firstLength)) {
        same = false;  // the first line is a prefix of this one
      }
    }
    return same ? allTheSame : agreed;
  }

  // Whether a line whose bytes before `at` hold no LF ends there.
  bool endsAt(std::size_t at) const {
    if (at == text_.size()) return true;
    if (text_[at] == '\n') return true;
    return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n';
  }

  std::string_view text_;
};

}  // namespace kb::sorting
