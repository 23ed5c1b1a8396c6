// Gathering the sorted lines, each followed by CR LF, into pieces for the sink.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "qsort/line_sort.h"

namespace kb::sorting {

// Gathers output into pieces of at most sortOutputPiece bytes and sortOutputSlices slices.
// Short lines and every CR LF are copied into one buffer, which is never outgrown (a piece holds
// no more bytes than the buffer's size), so the slices into it stay where they are; a long line
// is handed on as a slice of the text, saving its copy. Every line is a part of `text`.
class PieceWriter {
 public:
  PieceWriter(const TextSink& sink, std::string_view text)
      : sink_(sink),
        textEnd_(text.data() + text.size()),
        textSize_(text.size()),
        copied_(new char[sortOutputPiece + wholeCopyBytes]) {
    slices_.reserve(sortOutputSlices);
  }

  bool add(std::string_view line) {
    // A line adds at most three slices: the copied run before it, itself, and its CR LF.
    constexpr std::size_t slicesPerLine = 3;
    if ((pieceBytes_ + line.size() + 2 > sortOutputPiece ||
         slices_.size() + slicesPerLine > sortOutputSlices) &&
        !flush()) {
      return false;
    }
    assert(line.data() >= textEnd_ - textSize_ && line.data() + line.size() <= textEnd_);
    // After a flush the piece has room for the line: the buffer is never outgrown.
    assert(line.size() >= sortLineSlice ||
           used_ + std::max(line.size(), wholeCopyBytes) + 2 <= sortOutputPiece + wholeCopyBytes);
    char* const to = copied_.get() + used_;
    if (line.size() >= sortLineSlice) {
      endCopiedRun();
      slices_.push_back(line);
    } else if (line.size() <= wholeCopyBytes &&
               static_cast<std::size_t>(textEnd_ - line.data()) >= wholeCopyBytes) {
      // A short line is copied as one block of fixed size, which costs no call; the bytes past
      // it are written over next.
      std::memcpy(to, line.data(), wholeCopyBytes);
      used_ += line.size();
    } else {
      std::memcpy(to, line.data(), line.size());
      used_ += line.size();
    }
    copied_[used_] = '\r';
    copied_[used_ + 1] = '\n';
    used_ += 2;
    pieceBytes_ += line.size() + 2;
    assert(slices_.size() <= sortOutputSlices && used_ <= pieceBytes_);
    return true;
  }

  bool flush() {
    endCopiedRun();
    if (slices_.empty()) return true;
    const bool taken = sink_(slices_);
    slices_.clear();
    used_ = 0;
    runStart_ = 0;
    pieceBytes_ = 0;
    return taken;
  }

 private:
  // A line of up to this many bytes is copied as one block of this size; the buffer has room
  // for one such block past its end.
  static constexpr std::size_t wholeCopyBytes = 64;

  void endCopiedRun() {
    if (used_ == runStart_) return;
    slices_.emplace_back(copied_.get() + runStart_, used_ - runStart_);
    runStart_ = used_;
  }

  const TextSink& sink_;
  const char* textEnd_;
  std::size_t textSize_;
  std::unique_ptr<char[]> copied_;
  std::vector<std::string_view> slices_;
  std::size_t used_ = 0;        // bytes copied into the buffer
  std::size_t runStart_ = 0;    // where the copied bytes not yet in a slice begin
  std::size_t pieceBytes_ = 0;  // bytes of the piece being gathered
};

}  // namespace kb::sorting
