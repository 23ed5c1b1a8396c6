// Writing a text whose lines are already in order, or in reverse order.
#pragma once

#include <string_view>

#include "qsort/line_sort.h"
#include "qsort/piece_writer.h"

namespace kb::sorting {

// A text in order whose lines all end with CR LF is its own sorted copy: it is handed on as it
// is, in pieces of the largest size, with no line looked at again.
bool writeAsItIs(std::string_view text, const TextSink& sink);

// Lines in text order.
bool writeRising(std::string_view text, PieceWriter& writer);

// Lines in reverse text order; equal lines are the same bytes, so reversing them too is still
// the stable order.
bool writeFalling(std::string_view text, PieceWriter& writer);

}  // namespace kb::sorting
