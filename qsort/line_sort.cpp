#include "qsort/line_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

namespace kb {
namespace {

// A line of the text as the sort holds it: `key` is seven bytes of the line from the depth
// being ordered (big-endian, zero padded) above one byte saying how many bytes the line has
// left there (0 to 7, or moreLeft for more than seven), so that one integer compare orders two
// lines at that depth, a line ending first before a zero byte. `offset` is where the line
// starts; its length is found again in the text (up to its LF) when it is needed. A text under
// 4 GiB takes 32-bit offsets, which makes an entry twelve bytes.
template <typename Offset>
struct __attribute__((packed)) LineEntry {
  std::uint64_t key;
  Offset offset;
};

constexpr std::size_t keyBytes = 7;
constexpr std::uint64_t moreLeft = keyBytes + 1;
constexpr std::uint64_t leftMask = 0xff;

std::uint64_t bigEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
  return word;
}

// The key of the bytes at `bytes`, of which `left` belong to the line.
std::uint64_t keyOf(const char* bytes, std::size_t left) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, std::min(left, keyBytes));
  return bigEndian(word) | std::min<std::uint64_t>(left, moreLeft);
}

// Where the line that starts at `start` ends, its LF searched for from `from`: the LF, or the
// CR before it, or the end of the text for a last line without LF (whose CR stays in it).
std::size_t lineEnd(std::string_view text, std::size_t start, std::size_t from) {
  const void* lf = std::memchr(text.data() + from, '\n', text.size() - from);
  if (!lf) return text.size();
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
  if (end > start && text[end - 1] == '\r') --end;
  return end;
}

// The line of `text` that starts at `offset`, without its line end, and where the next starts.
struct TextLine {
  std::string_view line;
  std::size_t next;
};

TextLine lineAt(std::string_view text, std::size_t offset) {
  const std::size_t end = lineEnd(text, offset, offset);
  if (end == text.size()) return {text.substr(offset), end};
  // The line end is an LF, or a CR and its LF.
  return {text.substr(offset, end - offset), end + (text[end] == '\r' ? 2 : 1)};
}

// The key of the line that starts at `start`, `depth` bytes in; the line has at least `depth`
// bytes. Only the next nine bytes are looked at: an LF further on means more than seven left.
std::uint64_t keyAt(std::string_view text, std::size_t start, std::size_t depth) {
  const std::size_t from = start + depth;
  constexpr std::size_t fullWindow = keyBytes + 2;
  const std::size_t window = std::min(text.size() - from, fullWindow);
  const char* const bytes = text.data() + from;
  std::size_t lf = 0;
  while (lf < window && bytes[lf] != '\n') ++lf;
  std::size_t left = moreLeft;
  if (lf < window) {
    std::size_t end = from + lf;
    if (end > start && text[end - 1] == '\r') --end;
    left = end - from;
  } else if (window < fullWindow) {
    left = text.size() - from;
  }
  return keyOf(text.data() + from, left);
}

// How many leading bytes two stretches agree on, looked at up to `limit` bytes.
std::size_t agreeingBytes(const char* a, const char* b, std::size_t limit) {
  std::size_t at = 0;
  for (; at + 8 <= limit; at += 8) {
    std::uint64_t wordA;
    std::uint64_t wordB;
    std::memcpy(&wordA, a + at, 8);
    std::memcpy(&wordB, b + at, 8);
    if (wordA != wordB) {
      const std::uint64_t differ = wordA ^ wordB;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                 : std::countl_zero(differ);
      return at + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (at < limit && a[at] == b[at]) ++at;
  return at;
}

// How many LF bytes the text holds, sixteen bytes at a time: each group is compared with LF at
// once, and a matching byte, which compares as 0xff (-1 in a byte), is counted by subtracting
// it from one of sixteen byte-wide tallies; the tallies are added up before they can overflow.
std::size_t countLineFeeds(std::string_view text) {
  using Group = unsigned char __attribute__((vector_size(16)));
  constexpr Group everyLf = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                             '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
  constexpr std::size_t groupsPerTally = 255;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at + sizeof(Group) <= text.size()) {
    Group tallies{};
    for (std::size_t groups = 0; groups < groupsPerTally && at + sizeof(Group) <= text.size();
         ++groups, at += sizeof(Group)) {
      Group group;
      std::memcpy(&group, text.data() + at, sizeof group);
      tallies -= static_cast<Group>(group == everyLf);
    }
    for (const unsigned char tally : std::bit_cast<std::array<unsigned char, 16>>(tallies)) {
      count += tally;
    }
  }
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

// How many lines ahead the text is asked for when lines are visited out of text order.
constexpr std::ptrdiff_t lookAhead = 16;

template <typename Offset>
class LineSorter {
 public:
  using Entry = LineEntry<Offset>;
  using Iterator = typename std::vector<Entry>::iterator;

  explicit LineSorter(std::string_view text) : text_(text) {}

  std::vector<Entry> findLines() const {
    std::vector<Entry> lines;
    // Room for as many entries as the text could have lines (one per byte, and a last line
    // without LF), so that the table never grows by a copy of itself. The room is only asked
    // for: the system backs a page of it when an entry is first written there, so what the
    // table takes is what its lines fill. Where so much may not even be asked for, the lines
    // are counted first and exactly their room is taken.
    try {
      lines.reserve(text_.size() + 1);
    } catch (const std::bad_alloc&) {
      lines.reserve(countLineFeeds(text_) + 1);
    }
    std::size_t offset = 0;
    while (offset < text_.size()) {
      const TextLine line = lineAt(text_, offset);
      lines.push_back({keyOf(line.line.data(), line.line.size()), static_cast<Offset>(offset)});
      offset = line.next;
    }
    return lines;
  }

  std::string_view lineOf(const Entry& line) const {
    const std::size_t start = line.offset;
    return text_.substr(start, lineEnd(text_, start, start) - start);
  }

  void prefetch(const Entry& line, std::size_t depth = 0) const {
    __builtin_prefetch(text_.data() + static_cast<std::size_t>(line.offset) + depth);
  }

  // Orders the lines, whose keys are those of depth 0. Each group of lines with one key that
  // has more bytes is settled by one whole-line compare when its lines are all the same, and
  // otherwise ordered again from the first byte where they differ; a work list instead of
  // recursion, since lines may be very long.
  void sort(Iterator begin, Iterator end) const {
    struct Group {
      Iterator begin;
      Iterator end;
      std::size_t depth;
    };
    std::vector<Group> work;
    const auto byKey = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    std::sort(begin, end, byKey);
    const auto pushGroups = [&](Iterator from, Iterator to, std::size_t depth) {
      for (Iterator group = from; group != to;) {
        const std::uint64_t key = group->key;
        Iterator groupEnd = group + 1;
        while (groupEnd != to && groupEnd->key == key) ++groupEnd;
        if (groupEnd - group > 1 && (key & leftMask) == moreLeft) {
          const std::size_t agreed = agreeingDepth(group, groupEnd, depth + keyBytes);
          if (agreed != allTheSame) work.push_back({group, groupEnd, agreed});
        }
        group = groupEnd;
      }
    };
    pushGroups(begin, end, 0);
    while (!work.empty()) {
      const Group group = work.back();
      work.pop_back();
      for (Iterator line = group.begin; line != group.end; ++line) {
        if (group.end - line > lookAhead) prefetch(*(line + lookAhead), group.depth);
        line->key = keyAt(text_, line->offset, group.depth);
      }
      std::sort(group.begin, group.end, byKey);
      pushGroups(group.begin, group.end, group.depth);
    }
  }

 private:
  static constexpr std::size_t allTheSame = ~std::size_t{0};

  // The lines of the group agree on their first `from` bytes and have more. Returns
  // allTheSame when every line is the group's first line byte for byte, else how many bytes
  // all of them agree on (where the group is to be ordered next), or just `from` as soon as two
  // of them agree on fewer than a key's bytes more. Comparing up to the first difference means
  // each byte of a line is compared about once however the group is split.
  std::size_t agreeingDepth(Iterator begin, Iterator end, std::size_t from) const {
    const std::size_t firstStart = begin->offset;
    const std::size_t firstLength = lineEnd(text_, firstStart, firstStart + from) - firstStart;
    const char* const first = text_.data() + firstStart;
    bool same = true;
    std::size_t agreed = firstLength;
    for (Iterator line = begin + 1; line != end; ++line) {
      const std::size_t start = line->offset;
      const std::size_t length = lineEnd(text_, start, start + from) - start;
      const std::size_t limit = std::min(length, firstLength);
      const std::size_t common =
          from + agreeingBytes(text_.data() + start + from, first + from, limit - from);
      if (common != firstLength || length != firstLength) same = false;
      agreed = std::min(agreed, common);
      // Agreeing on fewer than a key's bytes more: the next step is an ordinary one.
      if (agreed < from + keyBytes) return from;
    }
    return same ? allTheSame : agreed;
  }

  std::string_view text_;
};

// Whether line `a` comes before line `b` in byte order, a prefix first.
bool lineBefore(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

// Gathers output into pieces of at most sortOutputPiece bytes and sortOutputSlices slices.
// Short lines and every CR LF are copied into one buffer, which is never outgrown (a piece holds
// no more bytes than the buffer's size), so the slices into it stay where they are; a long line
// is handed on as a slice of the text, saving its copy.
class PieceWriter {
 public:
  explicit PieceWriter(const TextSink& sink) : sink_(sink) {
    copied_.reserve(sortOutputPiece);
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
    if (line.size() >= sortLineSlice) {
      endCopiedRun();
      slices_.push_back(line);
    } else {
      copied_.append(line);
    }
    copied_.append("\r\n");
    pieceBytes_ += line.size() + 2;
    return true;
  }

  bool flush() {
    endCopiedRun();
    if (slices_.empty()) return true;
    const bool taken = sink_(slices_);
    slices_.clear();
    copied_.clear();
    runStart_ = 0;
    pieceBytes_ = 0;
    return taken;
  }

 private:
  void endCopiedRun() {
    if (copied_.size() == runStart_) return;
    slices_.emplace_back(copied_.data() + runStart_, copied_.size() - runStart_);
    runStart_ = copied_.size();
  }

  const TextSink& sink_;
  std::string copied_;
  std::vector<std::string_view> slices_;
  std::size_t runStart_ = 0;    // where the copied bytes not yet in a slice begin
  std::size_t pieceBytes_ = 0;  // bytes of the piece being gathered
};

enum class TextOrder { rising, falling, mixed };

// One pass over the text: whether its lines are already in order (each at or after the one
// before) or in reverse order (each at or before the one before). Both are common (a file sorted
// before, or written in reverse) and are then written without a sort; the pass stops at the
// first line that shows neither, which in a text of no order comes within its first lines.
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
  if (rising) return TextOrder::rising;
  return falling ? TextOrder::falling : TextOrder::mixed;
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
template <typename Offset>
bool writeMerged(const LineSorter<Offset>& sorter, const std::vector<LineEntry<Offset>>& lines,
                 std::size_t middle, PieceWriter& writer) {
  auto first = lines.begin();
  const auto firstEnd = lines.begin() + static_cast<std::ptrdiff_t>(middle);
  auto second = firstEnd;
  const auto secondEnd = lines.end();
  // The head line of each run, found once however many times it is compared.
  std::string_view a = first != firstEnd ? sorter.lineOf(*first) : std::string_view();
  std::string_view b = second != secondEnd ? sorter.lineOf(*second) : std::string_view();
  while (first != firstEnd || second != secondEnd) {
    if (second == secondEnd || (first != firstEnd && !lineBefore(b, a))) {
      if (!writer.add(a)) return false;
      if (++first != firstEnd) {
        if (firstEnd - first > lookAhead) sorter.prefetch(*(first + lookAhead));
        a = sorter.lineOf(*first);
      }
    } else {
      if (!writer.add(b)) return false;
      if (++second != secondEnd) {
        if (secondEnd - second > lookAhead) sorter.prefetch(*(second + lookAhead));
        b = sorter.lineOf(*second);
      }
    }
  }
  return writer.flush();
}

template <typename Offset>
bool sortAndWrite(std::string_view text, PieceWriter& writer, unsigned threads) {
  const LineSorter<Offset> sorter(text);
  std::vector<LineEntry<Offset>> lines = sorter.findLines();
  // With two threads each half is sorted alone and the halves are merged as they are written,
  // so no second table is needed.
  constexpr std::size_t worthSharing = 1 << 16;
  std::size_t middle = lines.size();
  if (threads >= 2 && lines.size() >= worthSharing) {
    middle = lines.size() / 2;
    const auto half = lines.begin() + static_cast<std::ptrdiff_t>(middle);
    std::thread firstHalf([&] { sorter.sort(lines.begin(), half); });
    sorter.sort(half, lines.end());
    firstHalf.join();
  } else {
    sorter.sort(lines.begin(), lines.end());
  }
  return writeMerged(sorter, lines, middle, writer);
}

}  // namespace

bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads) {
  PieceWriter writer(sink);
  switch (orderOfText(text)) {
    case TextOrder::rising:
      return writeRising(text, writer);
    case TextOrder::falling:
      return writeFalling(text, writer);
    case TextOrder::mixed:
      break;
  }
  if (text.size() <= std::numeric_limits<std::uint32_t>::max()) {
    return sortAndWrite<std::uint32_t>(text, writer, threads);
  }
  return sortAndWrite<std::uint64_t>(text, writer, threads);
}

std::string sortedLines(std::string_view text) {
  std::string sorted;
  writeSortedLines(text, [&sorted](std::span<const std::string_view> piece) {
    for (const std::string_view slice : piece) sorted.append(slice);
    return true;
  });
  return sorted;
}

}  // namespace kb
