/*
 * Sends the gathered blocks in one call and, when that call falls short, turns its result into the
 * failing block's site and result.
 */
#include "runtime/files/write_gather.h"

#include "runtime/system/system.h"

namespace kb {

std::optional<GatheredFailure> writeGathered(int handle, WriteGather& gather) {
  const std::size_t blocks = gather.blocks;
  // Emptied before any write, so blocks are not sent again after a failure; the bytes and sites
  // stay readable below.
  gather.blocks = 0;
  if (blocks == 0) return std::nullopt;
  const std::size_t size = blocks * gatheredBlockSize;
  const long accepted = systemInForce().write(handle, gather.bytes.data(), size);
  if (accepted == static_cast<long>(size)) return std::nullopt;
  if (accepted < 0) return GatheredFailure{gather.sites[0], accepted};
  const std::size_t taken = static_cast<std::size_t>(accepted);
  std::size_t block = taken / gatheredBlockSize;
  const std::size_t within = taken % gatheredBlockSize;
  // With 1300 bytes taken, blocks 0 and 1 are whole and block 2 is reported with 276.
  if (within != 0) return GatheredFailure{gather.sites[block], static_cast<long>(within)};
  // Stopped at a block's start: what that block's own call gives is not known yet.
  for (; block < blocks; ++block) {
    const long result = systemInForce().write(
        handle, gather.bytes.data() + block * gatheredBlockSize, gatheredBlockSize);
    if (result != static_cast<long>(gatheredBlockSize)) {
      return GatheredFailure{gather.sites[block], result};
    }
  }
  return std::nullopt;
}

}  // namespace kb
