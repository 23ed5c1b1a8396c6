/*
 * Reserves a private, zero-filled range of memory for the life of its object, and slides data down
 * within it, giving the pages left behind back to the system as it goes.
 */
#include "qsort/entry_room.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kb::sorting {

EntryRoom::EntryRoom(std::size_t bytes) : bytes_(bytes) {
  void* const room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // A failed mapping leaves a null base, which the destructor tests.
  base_ = room == MAP_FAILED ? nullptr : static_cast<char*>(room);
}

EntryRoom::~EntryRoom() {
  if (base_) munmap(base_, bytes_);
}

// `keptEnd` must not be below `to + count`, since whole pages past it are dropped.
void EntryRoom::moveDown(std::size_t from, std::size_t to, std::size_t count,
                         std::size_t keptEnd) const {
  assert(to <= from && from + count <= bytes_);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t piece = std::size_t{1} << 20;
  // Rounded up to spare the page of the last kept byte: with 4096-byte pages, 5000 gives 8192.
  std::size_t released = (keptEnd + page - 1) / page * page;
  while (count > 0) {
    const std::size_t bytes = std::min(piece, count);
    // Pieces go upwards, so no byte is overwritten before it has moved.
    std::memmove(base_ + to, base_ + from, bytes);
    from += bytes;
    to += bytes;
    count -= bytes;
    // Rounded down, as this page may still hold bytes to move.
    const std::size_t movedEnd = from / page * page;
    if (movedEnd > released) {
      madvise(base_ + released, movedEnd - released, MADV_DONTNEED);
      released = movedEnd;
    }
  }
}

}  // namespace kb::sorting
