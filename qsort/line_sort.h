// The sort itself: the lines of a text in byte order, handed on piece by piece to whatever
// writes them.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kb {

// Receives the sorted text a piece at a time, each piece as slices to be written one after
// the other (a long line is a slice of the text itself, short ones are gathered into one
// slice); returns false when the piece could not be taken (a failed write), which stops the
// output at once.
using TextSink = std::function<bool(std::span<const std::string_view>)>;

// Bytes of a piece handed to the sink (the last one may be shorter, a very long line longer).
inline constexpr std::size_t sortOutputPiece = std::size_t{1} << 20;
// Most slices of one piece: as many as one gathered write of the system takes.
inline constexpr std::size_t sortOutputSlices = 1024;
// A line of at least this many bytes goes to the sink as a slice of the text, not copied.
inline constexpr std::size_t sortLineSlice = 1024;

// Largest text the sort takes.
inline constexpr std::size_t largestSortableText = std::size_t{1} << 40;

// Puts the lines of `text` in byte order (unsigned bytes; a line that is a prefix of another
// comes first; equal lines keep their order) and hands them to `sink`, each followed by CR LF.
// A line ends at LF; a CR directly before the LF belongs to the line end; a last line without
// LF is a line too. `threads` (1 or 2) is how many threads may share the sorting.
// Returns false when the sink refused a piece. `text` must be shorter than
// largestSortableText.
bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads = 1);

// The whole sorted text at once; for callers that want it in memory.
std::string sortedLines(std::string_view text);

}  // namespace kb
