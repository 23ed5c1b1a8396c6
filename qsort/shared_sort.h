// Sorting the table's lines and writing them, the sort shared by two threads in runs that are
// written as soon as they and every run before them are sorted.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qsort/line_key.h"
#include "qsort/line_sorter.h"
#include "qsort/line_table.h"
#include "qsort/partition.h"
#include "qsort/piece_writer.h"

namespace kb::sorting {

// A run of the table whose lines all come before those of the next run, sorted by whichever
// thread takes it next and written once it and every run before it are sorted.
template <typename Offset>
struct LineBucket {
  LineEntry<Offset>* begin;
  LineEntry<Offset>* end;
  std::atomic<bool> sorted{false};
};

template <typename Offset>
bool writeBucket(const LineSorter<Offset>& sorter, const LineBucket<Offset>& bucket,
                 PieceWriter& writer) {
  for (const LineEntry<Offset>* line = bucket.begin; line != bucket.end; ++line) {
    // A line is mostly read across two cache lines: both are asked for.
    if (bucket.end - line > lookAhead) {
      sorter.prefetch(*(line + lookAhead));
      sorter.prefetch(*(line + lookAhead), lineSpan);
    }
    if (!writer.add(sorter.lineOf(*line))) return false;
  }
  return true;
}

// Sorts the lines and writes them. The table is first put in the order of each line's first
// bytes, which splits it into runs that can be sorted apart; with two threads both take runs
// in turn, and the calling thread writes every run as soon as it and all before it are sorted,
// so that writing goes on while the sort does.
template <typename Offset>
bool sortAndWrite(std::string_view text, PieceWriter& writer, unsigned threads) {
  const LineSorter<Offset> sorter(text);
  LineTable<Offset> table(sorter, text, threads);
  LineEntry<Offset>* const begin = table.begin();
  LineEntry<Offset>* const end = table.end();
  constexpr std::size_t worthSharing = 1 << 16;
  if (threads < 2 || table.size() < worthSharing) {
    sorter.sort(begin, end);
    const LineBucket<Offset> whole{begin, end};
    return writeBucket(sorter, whole, writer) && writer.flush();
  }

  std::vector<std::pair<LineEntry<Offset>*, LineEntry<Offset>*>> runs;
  constexpr int topBits = 64 - partitionBits;
  partition(begin, end, topBits, table.size() / 16, runs);
  std::vector<LineBucket<Offset>> buckets(runs.size());
  for (std::size_t index = 0; index < runs.size(); ++index) {
    buckets[index].begin = runs[index].first;
    buckets[index].end = runs[index].second;
  }
  std::atomic<std::size_t> nextToSort{0};
  std::atomic<bool> stopped{false};
  // Sorts the next run nobody has taken; false when there is none left.
  const auto sortNext = [&] {
    const std::size_t index = nextToSort.fetch_add(1);
    if (index >= buckets.size() || stopped.load()) return false;
    sorter.sort(buckets[index].begin, buckets[index].end);
    buckets[index].sorted.store(true, std::memory_order_release);
    buckets[index].sorted.notify_one();
    return true;
  };
  // Joined however this function is left, also when the calling thread's sort throws.
  std::jthread helper([&] {
    while (sortNext()) {
    }
  });
  bool written = true;
  bool sorting = true;
  for (std::size_t toWrite = 0; written && toWrite < buckets.size();) {
    LineBucket<Offset>& bucket = buckets[toWrite];
    if (bucket.sorted.load(std::memory_order_acquire)) {
      written = writeBucket(sorter, bucket, writer);
      ++toWrite;
    } else if (sorting) {
      sorting = sortNext();
    } else {
      bucket.sorted.wait(false, std::memory_order_acquire);
    }
  }
  stopped.store(true);
  helper.join();
  return written && writer.flush();
}

}  // namespace kb::sorting
