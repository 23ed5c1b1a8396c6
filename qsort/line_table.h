// The table of the text's lines, one entry per line, found by one or two threads.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <string_view>
#include <thread>

#include "qsort/entry_room.h"
#include "qsort/line_key.h"
#include "qsort/line_scan.h"
#include "qsort/line_sorter.h"

namespace kb::sorting {

// The table of the text's lines. With two threads each finds the lines of its half of the text
// (the halves split at a line end) in one pass: the second half's entries go where there is
// surely room for the first half's before them (a line has at least one byte) and are moved
// down after them. Where so much room cannot even be asked for, or with one thread, the lines
// are counted first and the table is made exactly as large as they need.
template <typename Offset>
class LineTable {
 public:
  using Entry = LineEntry<Offset>;

  LineTable(const LineSorter<Offset>& sorter, std::string_view text, unsigned threads) {
    if (threads >= 2 && text.size() >= worthHalving) {
      const std::size_t middle = halfAtLineEnd(text);
      room_ = std::make_unique<EntryRoom>(text.size() * sizeof(Entry));
      if (room_->base()) {
        Entry* const entries = reinterpret_cast<Entry*>(room_->base());
        std::size_t secondCount = 0;
        std::thread second(
            [&] { secondCount = sorter.fillLines(middle, text.size(), entries + middle); });
        const std::size_t firstCount = sorter.fillLines(0, middle, entries);
        second.join();
        // Each half's entries stayed within the room of its own bytes.
        assert(firstCount <= middle && secondCount <= text.size() - middle);
        size_ = firstCount + secondCount;
        room_->moveDown(middle * sizeof(Entry), firstCount * sizeof(Entry),
                        secondCount * sizeof(Entry), size_ * sizeof(Entry));
        begin_ = entries;
        return;
      }
      room_.reset();
    }
    size_ = linesIn(text);
    // Left unset: every entry is written before it is read.
    exact_.reset(new Entry[size_]);
    [[maybe_unused]] const std::size_t filled = sorter.fillLines(0, text.size(), exact_.get());
    assert(filled == size_);
    begin_ = exact_.get();
  }

  Entry* begin() const { return begin_; }
  Entry* end() const { return begin_ + size_; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<EntryRoom> room_;
  std::unique_ptr<Entry[]> exact_;
  Entry* begin_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kb::sorting
