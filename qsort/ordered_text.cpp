#include "qsort/ordered_text.h"

#include <cstring>
#include <span>

#include "qsort/line_scan.h"

namespace kb::sorting {

bool writeAsItIs(std::string_view text, const TextSink& sink) {
  for (std::size_t offset = 0; offset < text.size(); offset += sortOutputPiece) {
    const std::string_view piece = text.substr(offset, sortOutputPiece);
    if (!sink(std::span<const std::string_view>(&piece, 1))) return false;
  }
  return true;
}

bool writeRising(std::string_view text, PieceWriter& writer) {
  for (std::size_t offset = 0; offset < text.size();) {
    const TextLine current = lineAt(text, offset);
    if (!writer.add(current.line)) return false;
    offset = current.next;
  }
  return writer.flush();
}

bool writeFalling(std::string_view text, PieceWriter& writer) {
  std::size_t end = text.size();
  while (end > 0) {
    // `end` is where the line after this one starts (or the end of the text).
    std::size_t start = end - 1;
    // A line ended by LF: look for the LF before that one.
    const bool endedByLf = text[start] == '\n';
    const std::size_t searchEnd = endedByLf ? start : end;
    const void* lf = searchEnd == 0 ? nullptr : memrchr(text.data(), '\n', searchEnd);
    start = lf ? static_cast<const char*>(lf) - text.data() + 1 : 0;
    if (!writer.add(lineAt(text, start).line)) return false;
    end = start;
  }
  return writer.flush();
}

}  // namespace kb::sorting
