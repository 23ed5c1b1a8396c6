// Room for the table of lines that the system backs only as it is written.
#pragma once

#include <cstddef>

namespace kb::sorting {

// Room for entries that the system backs page by page as they are first written, asked for
// without a reserve: what the table takes is what its lines fill.
class EntryRoom {
 public:
  explicit EntryRoom(std::size_t bytes);
  ~EntryRoom();
  EntryRoom(const EntryRoom&) = delete;
  EntryRoom& operator=(const EntryRoom&) = delete;

  char* base() const { return base_; }

  // Moves `count` bytes from `from` down to `to` (below it), a piece at a time, giving the
  // system back each page of the old place once it is moved and at or past `keptEnd`, so that
  // the move never holds much more than what is kept.
  void moveDown(std::size_t from, std::size_t to, std::size_t count, std::size_t keptEnd) const;

 private:
  char* base_;
  std::size_t bytes_;
};

}  // namespace kb::sorting
