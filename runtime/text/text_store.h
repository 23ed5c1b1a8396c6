// The text store: one account of the room that the stored texts and the open channels occupy of
// its fixed capacity. Free room is never lost to fragmentation: the bytes themselves live in
// ordinary storage, and all free room can be taken by one text.
//
// The account is read and written by the operations below and by nothing else: every charge,
// try-charge and release goes through them. Each checks in a debug build that what is used stays
// within 0 and the capacity; release() raises the store's own error::stringSpaceCorrupt in every
// build when more is given back than was ever charged, so a fault in any holder's bookkeeping
// stops the program instead of giving it room it does not have. A text or a result gives its
// room back in its destructor or a move, where nothing may unwind: a corrupt account found there
// ends the program through std::terminate, without the error report, as a fault of the run-time
// base itself.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "runtime/errors/call_site.h"
#include "runtime/errors/errors.h"

namespace kb {

inline constexpr std::int32_t textStoreCapacity = 57194;
inline constexpr std::int32_t maxTextLength = 32767;

// Room that a stored text of `length` bytes occupies.
// The length and its two bytes rounded up to even, chosen without a branch: 0 for no bytes.
constexpr std::int32_t roomFor(std::size_t length) {
  const auto rounded = static_cast<std::int32_t>((length + 3) & ~std::size_t{1});
  return length == 0 ? 0 : rounded;
}

// Raises `code` for the lister's statement at `site`: the text operations enter the statement
// record only on the way to a failure. A site without a file stands for the statement already
// in progress, whose record is in place.
[[noreturn]] void raiseForStatement(CallSite site, RunTimeError code);

namespace textStore {

inline std::int32_t used();
void reset();
inline void charge(std::int32_t room, CallSite site = CallSite{});
inline bool tryCharge(std::int32_t room);
inline void release(std::int32_t room);

// What is occupied of the capacity. Its one field is written only by the operations declared
// above, its friends.
class Account {
  std::int32_t used_ = 0;

  // Whether what is used lies within 0 and the capacity, as every change must leave it.
  bool holds() const { return used_ >= 0 && used_ <= textStoreCapacity; }

  friend std::int32_t used();
  friend void reset();
  friend void charge(std::int32_t room, CallSite site);
  friend bool tryCharge(std::int32_t room);
  friend void release(std::int32_t room);
};

// The run-time base's record of the store (text_store.cpp).
extern Account account;

// Raises error::stringSpaceCorrupt: kept out of line, on the path no correct program takes.
[[noreturn]] void raiseCorrupt();

inline std::int32_t used() {
  return account.used_;
}
inline std::int32_t freeRoom() {
  return textStoreCapacity - used();
}

// Charges `room` bytes (0 to 32,770, or a channel's) for the statement at `site`, the statement
// in progress when the site is left out; error::outOfStringSpace there when they are not free.
// The sum cannot overflow: what is used is at most the capacity.
inline void charge(std::int32_t room, CallSite site) {
  assert(room >= 0 && account.holds());
  const std::int32_t used = account.used_ + room;
  if (used > textStoreCapacity) [[unlikely]] {
    raiseForStatement(site, error::outOfStringSpace);
  }
  account.used_ = used;
}

// Charges `room` bytes when they are free: false, and nothing charged, when they are not.
inline bool tryCharge(std::int32_t room) {
  assert(room >= 0 && account.holds());
  const std::int32_t used = account.used_ + room;
  if (used > textStoreCapacity) return false;
  account.used_ = used;
  return true;
}

// Gives `room` bytes back: error::stringSpaceCorrupt when more is given back than is used. The
// holders give back what they hold, 0 as well, with no test of their own: a release of 0 is an
// ordinary one.
inline void release(std::int32_t room) {
  assert(room >= 0 && account.holds());
  account.used_ -= room;
  if (account.used_ < 0) [[unlikely]] {
    raiseCorrupt();
  }
}

}  // namespace textStore
}  // namespace kb
