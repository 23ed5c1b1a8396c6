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
// then ordered on their following eight bytes. Lines that are equal to the end are left in
// whatever order they came to: they are the same bytes, so the sorted text is the one a stable
// sort writes.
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
      if (groupEnd - group > 1 && order.hasMore(*group) &&
          !allTheSame(table, group, groupEnd, groupDepth + kKeyBytes)) {
        work.push_back({group, groupEnd, groupDepth + kKeyBytes});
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
      }
      continue;
    }
    std::sort(group.begin, group.end, order);
    pushGroups(group.begin, group.end, group.depth);
  }
}

void sortLines(const LineTable& table, LineIterator begin, LineIterator end) {
  std::sort(begin, end, DepthOrder{table, 0});
  orderGroups(table, begin, end, 0);
}

// Whether line `a` comes before line `b` in byte order, a prefix first.
bool lineBefore(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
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

// The line of `text` that starts at `offset`, without its line end, and where the next starts.
struct TextLine {
  std::string_view line;
  std::size_t next;
};

TextLine lineAt(std::string_view text, std::size_t offset) {
  const void* lf = std::memchr(text.data() + offset, '\n', text.size() - offset);
  if (!lf) return {text.substr(offset), text.size()};
  const std::size_t lineEnd = static_cast<const char*>(lf) - text.data();
  std::size_t end = lineEnd;
  if (end > offset && text[end - 1] == '\r') --end;
  return {text.substr(offset, end - offset), lineEnd + 1};
}

enum class TextOrder { kRising, kFalling, kMixed };

// One pass over the text: whether its lines are already in order (each at or after the one
// before) or in reverse order (each at or before the one before). Both are common (a file sorted
// before, or written in reverse) and are then written without a sort; the pass stops at the
// first sign of neither, so a mixed text costs only its first few lines.
TextOrder orderOfText(std::string_view text) {
  bool rising = true;
  bool falling = true;
  TextLine previous = lineAt(text, 0);
  while (previous.next < text.size() && (rising || falling)) {
    const TextLine current = lineAt(text, previous.next);
    if (lineBefore(current.line, previous.line)) rising = false;
    if (lineBefore(previous.line, current.line)) falling = false;
    previous = current;
  }
  if (rising) return TextOrder::kRising;
  return falling ? TextOrder::kFalling : TextOrder::kMixed;
}

bool writeRising(std::string_view text, PieceWriter& writer) {
  for (std::size_t offset = 0; offset < text.size();) {
    const TextLine current = lineAt(text, offset);
    if (!writer.add(current.line)) return false;
    offset = current.next;
  }
  return writer.flush();
}

// Lines in reverse text order; equal lines are the same bytes, so reversing them too is still
// the stable order.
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

// Writes the lines of two sorted runs in one order, taking the first run's line on a tie.
bool writeMerged(const LineTable& table, LineIterator first, LineIterator firstEnd,
                 LineIterator second, LineIterator secondEnd, PieceWriter& writer) {
  const auto lineOf = [&](const LineEntry& line) {
    return table.text.substr(table.offsetOf(line), table.lengthOf(line));
  };
  while (first != firstEnd || second != secondEnd) {
    if (firstEnd - first > kLookAhead) table.prefetch(*(first + kLookAhead));
    if (secondEnd - second > kLookAhead) table.prefetch(*(second + kLookAhead));
    std::string_view line;
    if (second == secondEnd) {
      line = lineOf(*first++);
    } else if (first == firstEnd) {
      line = lineOf(*second++);
    } else {
      const std::string_view a = lineOf(*first);
      const std::string_view b = lineOf(*second);
      if (lineBefore(b, a)) {
        line = b;
        ++second;
      } else {
        line = a;
        ++first;
      }
    }
    if (!writer.add(line)) return false;
  }
  return writer.flush();
}

}  // namespace

bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads) {
  PieceWriter writer(sink);
  switch (orderOfText(text)) {
    case TextOrder::kRising:
      return writeRising(text, writer);
    case TextOrder::kFalling:
      return writeFalling(text, writer);
    case TextOrder::kMixed:
      break;
  }
  LineTable table{text, {}};
  std::vector<LineEntry> lines = findLines(text, table.longLines);
  // With two threads each half is sorted alone and the halves are merged as they are written,
  // so no second table is needed.
  constexpr std::size_t kWorthSharing = 1 << 16;
  auto middle = lines.end();
  if (threads >= 2 && lines.size() >= kWorthSharing) {
    middle = lines.begin() + static_cast<std::ptrdiff_t>(lines.size() / 2);
    std::thread firstHalf([&] { sortLines(table, lines.begin(), middle); });
    sortLines(table, middle, lines.end());
    firstHalf.join();
  } else {
    sortLines(table, lines.begin(), lines.end());
  }
  return writeMerged(table, lines.begin(), middle, middle, lines.end(), writer);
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
