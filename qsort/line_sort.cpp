#include "qsort/line_sort.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace kb {
namespace {

// One line of the text: its first eight bytes as a big-endian number (zero padded), so that
// most comparisons are one integer compare, and its place (offset << 24 | length). A length
// that does not fit in 24 bits is stored as kLongLine and found again from the text.
struct LineEntry {
  std::uint64_t key;
  std::uint64_t place;
};

constexpr unsigned kLengthBits = 24;
constexpr std::uint64_t kLongLine = (std::uint64_t{1} << kLengthBits) - 1;
constexpr std::size_t kKeyBytes = 8;

std::uint64_t bigEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

std::uint64_t prefixKey(const char* line, std::size_t length) {
  std::uint64_t word = 0;
  std::memcpy(&word, line, std::min(length, kKeyBytes));
  return bigEndian(word);
}

// A line too long for its entry's length field: where it starts and how long it is.
struct LongLine {
  std::size_t offset;
  std::size_t length;
};

struct LineTable {
  std::string_view text;
  // The long lines in text order, so that a length is found again by a binary search rather
  // than by scanning the line (which, for every comparison, would make long lines slow).
  std::vector<LongLine> longLines;

  std::size_t offsetOf(const LineEntry& line) const { return line.place >> kLengthBits; }

  std::size_t lengthOf(const LineEntry& line) const {
    const std::size_t stored = line.place & kLongLine;
    if (stored != kLongLine) return stored;
    const std::size_t offset = offsetOf(line);
    const auto found =
        std::lower_bound(longLines.begin(), longLines.end(), offset,
                         [](const LongLine& entry, std::size_t at) { return entry.offset < at; });
    return found->length;
  }

  void prefetch(const LineEntry& line, std::size_t depth = 0) const {
    __builtin_prefetch(text.data() + offsetOf(line) + depth);
  }

  // The eight bytes of the line from `depth` on (zero padded), as the entry's new key.
  void loadKey(LineEntry& line, std::size_t depth) const {
    const std::size_t length = lengthOf(line);
    line.key = depth < length ? prefixKey(text.data() + offsetOf(line) + depth, length - depth) : 0;
  }
};

std::vector<LineEntry> findLines(std::string_view text, std::vector<LongLine>& longLines) {
  std::vector<LineEntry> lines;
  lines.reserve(text.size() / 32 + 1);
  const char* const base = text.data();
  std::size_t offset = 0;
  while (offset < text.size()) {
    const void* lf = std::memchr(base + offset, '\n', text.size() - offset);
    const std::size_t lineEnd = lf ? static_cast<const char*>(lf) - base : text.size();
    std::size_t end = lineEnd;
    if (lf && end > offset && base[end - 1] == '\r') --end;
    const std::size_t length = end - offset;
    if (length >= kLongLine) longLines.push_back({offset, length});
    lines.push_back(
        {prefixKey(base + offset, length),
         (std::uint64_t{offset} << kLengthBits) | std::min<std::uint64_t>(length, kLongLine)});
    offset = lineEnd + 1;
  }
  return lines;
}

// Lines that agree on their first `depth` bytes are ordered by the key (their next eight
// bytes), then by how many bytes they have left (fewer first: a zero-padded key cannot tell a
// line's end from a zero byte). Lines with more than eight bytes left whose keys are equal are
// then ordered on their following eight bytes; lines that are equal to the end are put back in
// text order (by place), which makes the sort stable.
struct DepthOrder {
  const LineTable& table;
  std::size_t depth;

  std::uint64_t bytesLeft(const LineEntry& line) const {
    const std::size_t length = table.lengthOf(line);
    return length <= depth ? 0 : std::min<std::size_t>(length - depth, kKeyBytes + 1);
  }
  bool hasMore(const LineEntry& line) const { return bytesLeft(line) > kKeyBytes; }
  bool sameGroup(const LineEntry& a, const LineEntry& b) const {
    return a.key == b.key && bytesLeft(a) == bytesLeft(b);
  }
  bool operator()(const LineEntry& a, const LineEntry& b) const {
    if (a.key != b.key) return a.key < b.key;
    const std::uint64_t leftA = bytesLeft(a);
    const std::uint64_t leftB = bytesLeft(b);
    return leftA < leftB;
  }
};

using LineIterator = std::vector<LineEntry>::iterator;

// How many lines ahead the text is asked for when lines are visited in sorted order.
constexpr std::ptrdiff_t kLookAhead = 16;

void putInTextOrder(LineIterator begin, LineIterator end) {
  std::sort(begin, end, [](const LineEntry& a, const LineEntry& b) { return a.place < b.place; });
}

// True when every line of the group, whose lines agree on their first `from` bytes, is the one
// its first line is, byte for byte: one whole-line compare settles a group of ties, where
// ordering it would take a pass over the group for every eight bytes of the lines. The compare
// stops at the first difference, which is where the group is split next, so each byte of a line
// is compared about once however the group is split.
bool allTheSame(const LineTable& table, LineIterator begin, LineIterator end, std::size_t from) {
  const std::size_t length = table.lengthOf(*begin);
  const char* const first = table.text.data() + table.offsetOf(*begin);
  for (LineIterator line = begin + 1; line != end; ++line) {
    if (table.lengthOf(*line) != length ||
        std::memcmp(table.text.data() + table.offsetOf(*line) + from, first + from,
                    length - from) != 0) {
      return false;
    }
  }
  return true;
}

struct UnsortedGroup {
  LineIterator begin;
  LineIterator end;
  std::size_t depth;
};

// Orders lines that are in order at `depth` but whose groups of equal keys still need the
// following bytes; a work list instead of recursion, since lines may be very long.
void orderGroups(const LineTable& table, LineIterator begin, LineIterator end, std::size_t depth) {
  std::vector<UnsortedGroup> work;
  const auto pushGroups = [&](LineIterator from, LineIterator to, std::size_t groupDepth) {
    const DepthOrder order{table, groupDepth};
    for (LineIterator group = from; group != to;) {
      LineIterator groupEnd = group + 1;
      while (groupEnd != to && order.sameGroup(*group, *groupEnd)) ++groupEnd;
      if (groupEnd - group > 1) {
        if (order.hasMore(*group) && !allTheSame(table, group, groupEnd, groupDepth + kKeyBytes)) {
          work.push_back({group, groupEnd, groupDepth + kKeyBytes});
        } else {
          putInTextOrder(group, groupEnd);
        }
      }
      group = groupEnd;
    }
  };
  pushGroups(begin, end, depth);
  while (!work.empty()) {
    const UnsortedGroup group = work.back();
    work.pop_back();
    for (LineIterator line = group.begin; line != group.end; ++line) {
      if (group.end - line > kLookAhead) table.prefetch(*(line + kLookAhead), group.depth);
      table.loadKey(*line, group.depth);
    }
    const DepthOrder order{table, group.depth};
    const bool allAlike = std::all_of(group.begin + 1, group.end, [&](const LineEntry& line) {
      return order.sameGroup(line, *group.begin);
    });
    if (allAlike) {
      // A shared stretch of bytes: nothing to order at this depth.
      if (order.hasMore(*group.begin)) {
        work.push_back({group.begin, group.end, group.depth + kKeyBytes});
      } else {
        putInTextOrder(group.begin, group.end);
      }
      continue;
    }
    std::sort(group.begin, group.end, order);
    pushGroups(group.begin, group.end, group.depth);
  }
}

// The first step orders all lines on their first eight bytes; with two threads each half is
// ordered alone and the halves are merged, and the groups are shared out at a group border.
void sortLineTable(std::vector<LineEntry>& lines, const LineTable& table, unsigned threads) {
  const DepthOrder firstOrder{table, 0};
  constexpr std::size_t kWorthSharing = 1 << 16;
  if (threads < 2 || lines.size() < kWorthSharing) {
    std::sort(lines.begin(), lines.end(), firstOrder);
    orderGroups(table, lines.begin(), lines.end(), 0);
    return;
  }
  const auto middle = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
  {
    std::thread firstHalf([&] { std::sort(lines.begin(), middle, firstOrder); });
    std::sort(middle, lines.end(), firstOrder);
    firstHalf.join();
    std::vector<LineEntry> merged(lines.size());
    std::merge(lines.begin(), middle, middle, lines.end(), merged.begin(), firstOrder);
    lines.swap(merged);
  }
  auto border = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
  while (border != lines.end() && firstOrder.sameGroup(*(border - 1), *border)) ++border;
  std::thread firstPart([&] { orderGroups(table, lines.begin(), border, 0); });
  orderGroups(table, border, lines.end(), 0);
  firstPart.join();
}

// Gathers output into pieces of kSortOutputPiece bytes before handing them on.
class PieceWriter {
 public:
  explicit PieceWriter(const TextSink& sink) : sink_(sink) { piece_.reserve(kSortOutputPiece); }

  bool add(std::string_view line) {
    if (piece_.size() + line.size() + 2 > kSortOutputPiece && !flush()) return false;
    if (line.size() + 2 > kSortOutputPiece) {
      if (!sink_(line)) return false;
      line = {};
    }
    piece_.append(line);
    piece_.append("\r\n");
    return true;
  }

  bool flush() {
    if (piece_.empty()) return true;
    const bool taken = sink_(piece_);
    piece_.clear();
    return taken;
  }

 private:
  const TextSink& sink_;
  std::string piece_;
};

}  // namespace

bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads) {
  LineTable table{text, {}};
  std::vector<LineEntry> lines = findLines(text, table.longLines);
  sortLineTable(lines, table, threads);
  PieceWriter writer(sink);
  // The lines are spread over the whole text; asking for them a little ahead hides the wait.
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index + kLookAhead < lines.size()) table.prefetch(lines[index + kLookAhead]);
    const LineEntry& line = lines[index];
    if (!writer.add(text.substr(table.offsetOf(line), table.lengthOf(line)))) return false;
  }
  return writer.flush();
}

std::string sortedLines(std::string_view text) {
  std::string sorted;
  writeSortedLines(text, [&sorted](std::string_view piece) {
    sorted.append(piece);
    return true;
  });
  return sorted;
}

}  // namespace kb
