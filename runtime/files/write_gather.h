// Gathered writes: a writing channel on a regular file keeps its full blocks and writes many in
// one call, so long as nothing can tell. A failure is met at the block where a call per block
// would have met it, with the error number that call would have had; every act that can be seen
// writes what is gathered first (writeHeldOutput, runtime/errors/held_output.h).
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "runtime/errors/call_site.h"

namespace kb {

// The bytes of one gathered write call at most: whole 512-byte blocks.
inline constexpr std::size_t gatheredWriteSize = 128 * 1024;
inline constexpr std::size_t gatheredBlockSize = 512;
inline constexpr std::size_t gatheredBlockLimit = gatheredWriteSize / gatheredBlockSize;

struct WriteGather {
  std::array<char, gatheredWriteSize> bytes;
  // The statement that filled each block: the one a call per block would have made its call in.
  std::array<CallSite, gatheredBlockLimit> sites;
  std::size_t blocks = 0;
};

// The block whose write failed and what its own call gave: -errno, or the bytes it took of a
// whole block (fewer than a block: a short write).
struct GatheredFailure {
  CallSite site;
  long result = 0;
};

// Writes the gathered blocks to `handle` and empties the gather. All in one call when the system
// takes them all; when it takes fewer, the rest is worked out as a call per block would meet it:
// a call that took part of a block is that block's short write; a call that stopped at a block's
// start is followed by calls of a block each, from that block on, until one fails or all are
// written; a call that failed outright is the failure of its first block (it wrote nothing, and a
// call for that block alone, at the same place, meets the same). The file then holds exactly what
// calls of a block each would have left.
std::optional<GatheredFailure> writeGathered(int handle, WriteGather& gather);

}  // namespace kb
