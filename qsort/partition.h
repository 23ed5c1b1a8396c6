// Splitting the table into runs by the first bytes of the lines' keys, so that the runs can be
// sorted apart.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "qsort/line_key.h"
#include "qsort/radix_sort.h"

namespace kb::sorting {

// Bits of a key that one partition step looks at: two bytes of the line.
constexpr int partitionBits = 16;
constexpr std::size_t partitionBuckets = std::size_t{1} << partitionBits;

// Puts the entries of [begin, end) in the order of the `partitionBits` bits of their key below
// bit `shift` + partitionBits, in place, and adds the runs of equal bits, in order, to `runs`.
// Runs larger than `largest` are partitioned again on the next bits while the key has any, so
// that no run is too large a share for one of the threads.
template <typename Offset>
void partition(LineEntry<Offset>* begin, LineEntry<Offset>* end, int shift, std::size_t largest,
               std::vector<std::pair<LineEntry<Offset>*, LineEntry<Offset>*>>& runs) {
  assert(shift >= 0 && shift + partitionBits <= 64);
  using Entry = LineEntry<Offset>;
  const auto bucketOf = [shift](const Entry& entry) {
    return static_cast<std::size_t>(entry.key >> shift) & (partitionBuckets - 1);
  };
  // Where each bucket ends, as it is found: the start of the next one; its runs, once in place.
  std::vector<std::pair<Entry*, Entry*>> found;
  {
    // Counts fit the offsets' type, which holds the size of the text.
    std::vector<Offset> next(partitionBuckets + 1, 0);
    std::vector<Offset> ends(partitionBuckets);
    placeByValue<partitionBuckets>(begin, end, bucketOf, next.data(), ends.data(),
                                   [&](std::size_t bucket) {
                                     const Offset start = bucket == 0 ? 0 : ends[bucket - 1];
                                     if (ends[bucket] > start)
                                       found.emplace_back(begin + start, begin + ends[bucket]);
                                   });
  }
  for (const auto& [from, to] : found) {
    if (static_cast<std::size_t>(to - from) > largest && shift >= partitionBits) {
      partition(from, to, shift - partitionBits, largest, runs);
    } else {
      runs.emplace_back(from, to);
    }
  }
}

}  // namespace kb::sorting
