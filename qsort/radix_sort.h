// Ordering entries by their keys in place, a byte at a time, each entry carried to the run of
// its value.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kb::sorting {

// Puts the entries of [begin, end) in the order of `valueOf` (below `values`), in place: each
// entry is carried straight to the run of its value, the one found there taken on in its place.
// `next` holds values + 1 zeros; `ends` is given where each value's run ends; `placed` is told
// each value once its run is in place.
template <std::size_t values, typename Entry, typename Count, typename ValueOf, typename Placed>
void placeByValue(Entry* begin, Entry* end, const ValueOf& valueOf, Count* next, Count* ends,
                  const Placed& placed) {
  for (const Entry* entry = begin; entry != end; ++entry) ++next[valueOf(*entry) + 1];
  for (std::size_t value = 0; value < values; ++value) {
    next[value + 1] += next[value];
    ends[value] = next[value + 1];
  }
  for (std::size_t value = 0; value < values; ++value) {
    while (next[value] < ends[value]) {
      Entry carried = begin[next[value]];
      std::size_t home = valueOf(carried);
      while (home != value) {
        std::swap(carried, begin[next[home]++]);
        home = valueOf(carried);
      }
      begin[next[value]++] = carried;
    }
    assert(next[value] == ends[value]);  // the run is full, every entry in it of its value
    placed(value);
  }
}

// Puts the entries in the order of their keys: one byte at a time, most significant first,
// each entry carried in place to the run of its byte value (no second table), starting at the
// first byte in which the keys differ; bytes above `byte` are alike in all of them. A run too
// short to pay for a count of all byte values is sorted by comparing keys. Entries with equal
// keys end in no particular order; the sort settles them later.
template <typename Entry>
void sortByKey(Entry* begin, Entry* end, int byte = 0) {
  assert(byte >= 0 && byte < 8);
  constexpr std::ptrdiff_t fewEntries = 256;
  if (end - begin <= fewEntries) {
    std::sort(begin, end, [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return;
  }
  std::uint64_t differing = 0;
  for (const Entry* entry = begin + 1; entry != end; ++entry) differing |= entry->key ^ begin->key;
  if (differing == 0) return;  // every key the same
  byte = std::max(byte, std::countl_zero(differing) / 8);
  const int shift = 56 - byte * 8;
  const auto valueOf = [shift](const Entry& entry) {
    return static_cast<std::size_t>(entry.key >> shift) & 0xff;
  };
  std::array<std::size_t, 257> next{};
  std::array<std::size_t, 256> ends;
  placeByValue<256>(begin, end, valueOf, next.data(), ends.data(), [](std::size_t) {});
  if (byte == 7) return;  // the last byte: runs of one value are of equal keys
  std::size_t start = 0;
  for (std::size_t value = 0; value < 256; ++value) {
    if (ends[value] - start > 1) sortByKey(begin + start, begin + ends[value], byte + 1);
    start = ends[value];
  }
}

}  // namespace kb::sorting
