/*
 * Looks at the order of the text first and chooses how to write it from that. A rising text ended
 * by CR LF is already its own output and needs no PieceWriter. Other rising or falling texts have
 * writers of their own, and only a mixed one reaches sortAndWrite.
 */
#include "qsort/line_sort.h"

#include <cstdint>
#include <limits>

#include "qsort/ordered_text.h"
#include "qsort/piece_writer.h"
#include "qsort/shared_sort.h"
#include "qsort/text_order.h"

namespace kb {

bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads) {
  const sorting::TextShape shape = sorting::shapeOfText(text, threads);
  if (shape.order == sorting::TextOrder::rising && shape.endsInCrLf)
    return sorting::writeAsItIs(text, sink);
  sorting::PieceWriter writer(sink, text);
  switch (shape.order) {
    case sorting::TextOrder::rising:
      return sorting::writeRising(text, writer);
    case sorting::TextOrder::falling:
      return sorting::writeFalling(text, writer);
    case sorting::TextOrder::mixed:
      break;
  }
  // 4294967295 bytes still take 32-bit offsets; one byte more takes 64-bit ones.
  if (text.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return sorting::sortAndWrite<std::uint32_t>(text, writer, threads);
  }
  return sorting::sortAndWrite<std::uint64_t>(text, writer, threads);
}

std::string sortedLines(std::string_view text) {
  std::string sorted;
  // The result can be ignored, since this sink never refuses a piece.
  writeSortedLines(text, [&sorted](std::span<const std::string_view> piece) {
    for (const std::string_view slice : piece) sorted.append(slice);
    return true;
  });
  return sorted;
}

}  // namespace kb
