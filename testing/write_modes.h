// Writing channels on regular files write a block per call while one of these lives, as those
// on any other file do, so that a test can hold the gathered writes against them.
#pragma once

#include "runtime/files/text_channel.h"

namespace kb {

class BlockPerWriteCall {
 public:
  BlockPerWriteCall() : gathered_(gatherWritesOfRegularFiles(false)) {}
  ~BlockPerWriteCall() { gatherWritesOfRegularFiles(gathered_); }
  BlockPerWriteCall(const BlockPerWriteCall&) = delete;
  BlockPerWriteCall& operator=(const BlockPerWriteCall&) = delete;

 private:
  bool gathered_;
};

}  // namespace kb
