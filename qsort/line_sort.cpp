#include "qsort/line_sort.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <utility>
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

// The key of the bytes at `bytes`, of which `left` belong to the line. `wholeWord`: eight
// bytes may be read there, as one word, of which those past the line are then masked off.
inline std::uint64_t keyOf(const char* bytes, std::size_t left, bool wholeWord = false) {
  std::uint64_t word = 0;
  const std::size_t kept = std::min(left, keyBytes);
  if (wholeWord) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (std::size_t at = 0; at < kept; ++at) {
      reinterpret_cast<unsigned char*>(&word)[at] = static_cast<unsigned char>(bytes[at]);
    }
  }
  const std::uint64_t keptBytes = kept == 0 ? 0 : ~std::uint64_t{0} << (64 - 8 * kept);
  return (bigEndian(word) & keptBytes) | std::min<std::uint64_t>(left, moreLeft);
}

// Bit i set where byte i of the sixteen at `bytes` is an LF.
unsigned lineFeedsOf16(const char* bytes) {
#if defined(__SSE2__)
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(group, _mm_set1_epi8('\n'))));
#else
  unsigned mask = 0;
  for (unsigned at = 0; at < 16; ++at) mask |= unsigned{bytes[at] == '\n'} << at;
  return mask;
#endif
}

// Where the line that starts at `start` ends, its LF searched for from `from`: the LF, or the
// CR before it, or the end of the text for a last line without LF (whose CR stays in it). Most
// lines are short: their first bytes are searched in place, the rest of a long one by memchr.
std::size_t lineEnd(std::string_view text, std::size_t start, std::size_t from) {
  constexpr std::size_t searchedInPlace = 64;
  std::size_t lf = text.size();
  std::size_t at = from;
  if (text.size() - from >= searchedInPlace) {
    const char* const bytes = text.data() + from;
    const std::uint64_t mask = std::uint64_t{lineFeedsOf16(bytes)} |
                               std::uint64_t{lineFeedsOf16(bytes + 16)} << 16 |
                               std::uint64_t{lineFeedsOf16(bytes + 32)} << 32 |
                               std::uint64_t{lineFeedsOf16(bytes + 48)} << 48;
    if (mask != 0) lf = from + static_cast<std::size_t>(std::countr_zero(mask));
    at = from + searchedInPlace;
  }
  if (lf == text.size() && at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    if (!found) return text.size();
    lf = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }
  if (lf == text.size()) return lf;
  return lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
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
  const char* const bytes = text.data() + from;
  std::size_t lf = fullWindow;
  std::size_t window = fullWindow;
  if (text.size() - from >= 16) {
    const unsigned mask = lineFeedsOf16(bytes) & ((1u << fullWindow) - 1);
    if (mask != 0) lf = static_cast<std::size_t>(std::countr_zero(mask));
  } else {
    window = std::min(text.size() - from, fullWindow);
    lf = 0;
    while (lf < window && bytes[lf] != '\n') ++lf;
  }
  std::size_t left = moreLeft;
  if (lf < window) {
    std::size_t end = from + lf;
    if (end > start && text[end - 1] == '\r') --end;
    left = end - from;
  } else if (window < fullWindow) {
    left = text.size() - from;
  }
  return keyOf(bytes, left, text.size() - from >= 8);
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

// Puts the entries of [begin, end) in the order of `valueOf` (below `values`), in place: each
// entry is carried straight to the run of its value, the one found there taken on in its place.
// `next` holds values + 1 zeros; `ends` is given where each value's run ends; `placed` is told
// each value once its run is in place.
template <std::size_t values, typename Entry, typename Count, typename ValueOf, typename Placed>
void placeByValue(Entry* begin, Entry* end, const ValueOf& valueOf, Count* next, Count* ends,
                  const Placed& placed) {
  for (const Entry* entry = begin; entry != end; ++entry) ++next[valueOf(*entry) + 1];
  for (std::size_t value = 0; value < values; ++value) {
    next[value + 1] += next[value];
    ends[value] = next[value + 1];
  }
  for (std::size_t value = 0; value < values; ++value) {
    while (next[value] < ends[value]) {
      Entry carried = begin[next[value]];
      std::size_t home = valueOf(carried);
      while (home != value) {
        std::swap(carried, begin[next[home]++]);
        home = valueOf(carried);
      }
      begin[next[value]++] = carried;
    }
    placed(value);
  }
}

// Puts the entries in the order of their keys: one byte at a time, most significant first,
// each entry carried in place to the run of its byte value (no second table), starting at the
// first byte in which the keys differ; bytes above `byte` are alike in all of them. A run too
// short to pay for a count of all byte values is sorted by comparing keys. Entries with equal
// keys end in no particular order; the sort settles them later.
template <typename Entry>
void sortByKey(Entry* begin, Entry* end, int byte = 0) {
  constexpr std::ptrdiff_t fewEntries = 256;
  if (end - begin <= fewEntries) {
    std::sort(begin, end, [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return;
  }
  std::uint64_t differing = 0;
  for (const Entry* entry = begin + 1; entry != end; ++entry) differing |= entry->key ^ begin->key;
  if (differing == 0) return;  // every key the same
  byte = std::max(byte, std::countl_zero(differing) / 8);
  const int shift = 56 - byte * 8;
  const auto valueOf = [shift](const Entry& entry) {
    return static_cast<std::size_t>(entry.key >> shift) & 0xff;
  };
  std::array<std::size_t, 257> next{};
  std::array<std::size_t, 256> ends;
  placeByValue<256>(begin, end, valueOf, next.data(), ends.data(), [](std::size_t) {});
  if (byte == 7) return;  // the last byte: runs of one value are of equal keys
  std::size_t start = 0;
  for (std::size_t value = 0; value < 256; ++value) {
    if (ends[value] - start > 1) sortByKey(begin + start, begin + ends[value], byte + 1);
    start = ends[value];
  }
}

// How many lines ahead the text is asked for when lines are visited out of text order.
constexpr std::ptrdiff_t lookAhead = 16;
// How far into a line its second cache line is asked for, for a line written out.
constexpr std::size_t lineSpan = 56;

template <typename Offset>
class LineSorter {
 public:
  using Entry = LineEntry<Offset>;
  using Iterator = Entry*;

  explicit LineSorter(std::string_view text) : text_(text) {}

  // Writes the entries of the lines that start in [from, to), which ends at a line end or at the
  // end of the text, to `out`; returns how many there are.
  std::size_t fillLines(std::size_t from, std::size_t to, Entry* out) const {
    const char* const text = text_.data();
    Entry* next = out;
    std::size_t start = from;
    const auto lineEndsAt = [&](std::size_t lf) {
      const std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
      *next++ = {keyOf(text + start, end - start, text_.size() - start >= 8),
                 static_cast<Offset>(start)};
      start = lf + 1;
    };
    std::size_t at = from;
    for (; at + 16 <= to; at += 16) {
      for (unsigned mask = lineFeedsOf16(text + at); mask != 0; mask &= mask - 1) {
        lineEndsAt(at + static_cast<std::size_t>(std::countr_zero(mask)));
      }
    }
    for (; at < to; ++at) {
      if (text[at] == '\n') lineEndsAt(at);
    }
    // A last line without LF keeps a CR at its end.
    if (start < to) *next++ = {keyOf(text + start, to - start), static_cast<Offset>(start)};
    return static_cast<std::size_t>(next - out);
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
    sortByKey(begin, end);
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
        if (group.end - line > lookAhead) {
          prefetch(*(line + lookAhead), group.depth);
          prefetch(*(line + lookAhead), group.depth + 15);
        }
        line->key = keyAt(text_, line->offset, group.depth);
      }
      sortByKey(group.begin, group.end);
      pushGroups(group.begin, group.end, group.depth);
    }
  }

 private:
  static constexpr std::size_t allTheSame = ~std::size_t{0};

  // The lines of the group agree on their first `from` bytes and have more. Returns
  // allTheSame when every line is the group's first line byte for byte, else how many bytes
  // all of them agree on (where the group is to be ordered next), or just `from` as soon as two
  // of them agree on fewer than a key's bytes more. Each line is compared with the first only
  // up to what all before it agree on, and only the first line's end is searched for: the
  // bytes compared are of the first line, which holds no LF, so a line that ends among them
  // shows its LF (or CR LF) where it differs.
  std::size_t agreeingDepth(Iterator begin, Iterator end, std::size_t from) const {
    const std::size_t firstStart = begin->offset;
    const std::size_t firstLength = lineEnd(text_, firstStart, firstStart + from) - firstStart;
    const char* const first = text_.data() + firstStart;
    const char* const text = text_.data();
    bool same = true;
    std::size_t agreed = firstLength;
    for (Iterator line = begin + 1; line != end; ++line) {
      if (end - line > lookAhead) prefetch(*(line + lookAhead), from);
      const std::size_t start = line->offset;
      const std::size_t limit = std::min(agreed, text_.size() - start);
      std::size_t common = from + agreeingBytes(text + start + from, first + from, limit - from);
      // A CR directly before the LF belongs to the line end.
      const std::size_t at = start + common;
      if (common > from && at < text_.size() && text[at] == '\n' && text[at - 1] == '\r') {
        --common;
      }
      if (common < agreed) {
        agreed = common;
        same = false;
        // Agreeing on fewer than a key's bytes more: the next step is an ordinary one.
        if (agreed < from + keyBytes) return from;
      } else if (same && !endsAt(start + firstLength)) {
        same = false;  // the first line is a prefix of this one
      }
    }
    return same ? allTheSame : agreed;
  }

  // Whether a line whose bytes before `at` hold no LF ends there.
  bool endsAt(std::size_t at) const {
    if (at == text_.size()) return true;
    if (text_[at] == '\n') return true;
    return text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n';
  }

  std::string_view text_;
};

// The size of a text from which on two threads each take half of a pass over it.
constexpr std::size_t worthHalving = std::size_t{1} << 20;

// Where the second half of the text starts: after the first LF from its middle on, or at the
// end of the text when there is none.
std::size_t halfAtLineEnd(std::string_view text) {
  const void* lf = std::memchr(text.data() + text.size() / 2, '\n', text.size() - text.size() / 2);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1
            : text.size();
}

// Whether line `a` comes before line `b` in byte order, a prefix first.
bool lineBefore(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order != 0 ? order < 0 : a.size() < b.size();
}

// Gathers output into pieces of at most sortOutputPiece bytes and sortOutputSlices slices.
// Short lines and every CR LF are copied into one buffer, which is never outgrown (a piece holds
// no more bytes than the buffer's size), so the slices into it stay where they are; a long line
// is handed on as a slice of the text, saving its copy. Every line is a part of `text`.
class PieceWriter {
 public:
  PieceWriter(const TextSink& sink, std::string_view text)
      : sink_(sink),
        textEnd_(text.data() + text.size()),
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
  std::unique_ptr<char[]> copied_;
  std::vector<std::string_view> slices_;
  std::size_t used_ = 0;        // bytes copied into the buffer
  std::size_t runStart_ = 0;    // where the copied bytes not yet in a slice begin
  std::size_t pieceBytes_ = 0;  // bytes of the piece being gathered
};

enum class TextOrder { rising, falling, mixed };

struct TextShape {
  TextOrder order;
  bool endsInCrLf;  // every line, the last one too, ends with CR LF
};

// Whether a line ends with CR LF: two bytes between its end and the next line's start.
bool endsInCrLf(std::string_view text, const TextLine& line) {
  return line.next - static_cast<std::size_t>(line.line.data() - text.data()) - line.line.size() ==
         2;
}

// What one pass over a part of the text finds: whether its lines are in order, in reverse
// order, all ended by CR LF, and its first and last lines.
struct PartShape {
  bool rising = true;
  bool falling = true;
  bool endsInCrLf = true;
  std::string_view first;
  std::string_view last;
};

// The shape of the lines that start in [from, to), which ends at a line end or at the end of the
// text and holds at least one line. The pass stops at the first line that shows neither order,
// which in a text of no order comes within its first lines.
PartShape shapeOfPart(std::string_view text, std::size_t from, std::size_t to) {
  PartShape shape;
  TextLine previous = lineAt(text, from);
  shape.first = previous.line;
  shape.endsInCrLf = endsInCrLf(text, previous);
  while (previous.next < to && (shape.rising || shape.falling)) {
    const TextLine current = lineAt(text, previous.next);
    if (lineBefore(current.line, previous.line)) shape.rising = false;
    if (lineBefore(previous.line, current.line)) shape.falling = false;
    shape.endsInCrLf = shape.endsInCrLf && endsInCrLf(text, current);
    previous = current;
  }
  shape.last = previous.line;
  return shape;
}

// Whether the text's lines are already in order (each at or after the one before) or in reverse
// order (each at or before the one before). Both are common (a file sorted before, or written in
// reverse) and are then written without a sort. With two threads each looks at half the text.
TextShape shapeOfText(std::string_view text, unsigned threads) {
  const std::size_t middle =
      threads >= 2 && text.size() >= worthHalving ? halfAtLineEnd(text) : text.size();
  if (middle == text.size()) {
    const PartShape whole = shapeOfPart(text, 0, text.size());
    if (whole.rising) return {TextOrder::rising, whole.endsInCrLf};
    return {whole.falling ? TextOrder::falling : TextOrder::mixed, whole.endsInCrLf};
  }
  PartShape second;
  std::thread secondHalf([&] { second = shapeOfPart(text, middle, text.size()); });
  const PartShape first = shapeOfPart(text, 0, middle);
  secondHalf.join();
  const bool rising = first.rising && second.rising && !lineBefore(second.first, first.last);
  const bool falling = first.falling && second.falling && !lineBefore(first.last, second.first);
  const bool crLf = first.endsInCrLf && second.endsInCrLf;
  if (rising) return {TextOrder::rising, crLf};
  return {falling ? TextOrder::falling : TextOrder::mixed, crLf};
}

// A text in order whose lines all end with CR LF is its own sorted copy: it is handed on as it
// is, in pieces of the largest size, with no line looked at again.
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

// How many lines start in `part`: one per LF, and a last one without LF.
std::size_t linesIn(std::string_view part) {
  if (part.empty()) return 0;
  return countLineFeeds(part) + (part.back() == '\n' ? 0 : 1);
}

// Room for entries that the system backs page by page as they are first written, asked for
// without a reserve: what the table takes is what its lines fill.
class EntryRoom {
 public:
  explicit EntryRoom(std::size_t bytes) : bytes_(bytes) {
    void* const room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base_ = room == MAP_FAILED ? nullptr : static_cast<char*>(room);
  }
  ~EntryRoom() {
    if (base_) munmap(base_, bytes_);
  }
  EntryRoom(const EntryRoom&) = delete;
  EntryRoom& operator=(const EntryRoom&) = delete;

  char* base() const { return base_; }

  // Moves `count` bytes from `from` down to `to` (below it), a piece at a time, giving the
  // system back each page of the old place once it is moved and at or past `keptEnd`, so that
  // the move never holds much more than what is kept.
  void moveDown(std::size_t from, std::size_t to, std::size_t count, std::size_t keptEnd) const {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::size_t released = (keptEnd + page - 1) / page * page;
    while (count > 0) {
      const std::size_t bytes = std::min(piece, count);
      std::memmove(base_ + to, base_ + from, bytes);
      from += bytes;
      to += bytes;
      count -= bytes;
      const std::size_t movedEnd = from / page * page;
      if (movedEnd > released) {
        madvise(base_ + released, movedEnd - released, MADV_DONTNEED);
        released = movedEnd;
      }
    }
  }

 private:
  char* base_;
  std::size_t bytes_;
};

// The table of the text's lines. With two threads each finds the lines of its half of the text
// (the halves split at a line end) in one pass: the second half's entries go where there is
// surely room for the first half's before them (a line has at least one byte) and are moved
// down after them. Where so much room cannot even be asked for, or with one thread, the lines
// are counted first and the table is made exactly as large as they need.
template <typename Offset>
class LineTable {
 public:
  using Entry = LineEntry<Offset>;

  LineTable(const LineSorter<Offset>& sorter, std::string_view text, unsigned threads) {
    if (threads >= 2 && text.size() >= worthHalving) {
      const std::size_t middle = halfAtLineEnd(text);
      room_ = std::make_unique<EntryRoom>(text.size() * sizeof(Entry));
      if (room_->base()) {
        Entry* const entries = reinterpret_cast<Entry*>(room_->base());
        std::size_t secondCount = 0;
        std::thread second(
            [&] { secondCount = sorter.fillLines(middle, text.size(), entries + middle); });
        const std::size_t firstCount = sorter.fillLines(0, middle, entries);
        second.join();
        size_ = firstCount + secondCount;
        room_->moveDown(middle * sizeof(Entry), firstCount * sizeof(Entry),
                        secondCount * sizeof(Entry), size_ * sizeof(Entry));
        begin_ = entries;
        return;
      }
      room_.reset();
    }
    size_ = linesIn(text);
    // Left unset: every entry is written before it is read.
    exact_.reset(new Entry[size_]);
    sorter.fillLines(0, text.size(), exact_.get());
    begin_ = exact_.get();
  }

  Entry* begin() const { return begin_; }
  Entry* end() const { return begin_ + size_; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<EntryRoom> room_;
  std::unique_ptr<Entry[]> exact_;
  Entry* begin_ = nullptr;
  std::size_t size_ = 0;
};

// A run of the table whose lines all come before those of the next run, sorted by whichever
// thread takes it next and written once it and every run before it are sorted.
template <typename Offset>
struct LineBucket {
  LineEntry<Offset>* begin;
  LineEntry<Offset>* end;
  std::atomic<bool> sorted{false};
};

// Bits of a key that one partition step looks at: two bytes of the line.
constexpr int partitionBits = 16;
constexpr std::size_t partitionBuckets = std::size_t{1} << partitionBits;

// Puts the entries of [begin, end) in the order of the `partitionBits` bits of their key below
// bit `shift` + partitionBits, in place, and adds the runs of equal bits, in order, to `runs`.
// Runs larger than `largest` are partitioned again on the next bits while the key has any, so
// that no run is too large a share for one of the threads.
template <typename Offset>
void partition(LineEntry<Offset>* begin, LineEntry<Offset>* end, int shift, std::size_t largest,
               std::vector<std::pair<LineEntry<Offset>*, LineEntry<Offset>*>>& runs) {
  using Entry = LineEntry<Offset>;
  const auto bucketOf = [shift](const Entry& entry) {
    return static_cast<std::size_t>(entry.key >> shift) & (partitionBuckets - 1);
  };
  // Where each bucket ends, as it is found: the start of the next one; its runs, once in place.
  std::vector<std::pair<Entry*, Entry*>> found;
  {
    // Counts fit the offsets' type, which holds the size of the text.
    std::vector<Offset> next(partitionBuckets + 1, 0);
    std::vector<Offset> ends(partitionBuckets);
    placeByValue<partitionBuckets>(begin, end, bucketOf, next.data(), ends.data(),
                                   [&](std::size_t bucket) {
                                     const Offset start = bucket == 0 ? 0 : ends[bucket - 1];
                                     if (ends[bucket] > start)
                                       found.emplace_back(begin + start, begin + ends[bucket]);
                                   });
  }
  for (const auto& [from, to] : found) {
    if (static_cast<std::size_t>(to - from) > largest && shift >= partitionBits) {
      partition(from, to, shift - partitionBits, largest, runs);
    } else {
      runs.emplace_back(from, to);
    }
  }
}

template <typename Offset>
bool writeBucket(const LineSorter<Offset>& sorter, const LineBucket<Offset>& bucket,
                 PieceWriter& writer) {
  for (const LineEntry<Offset>* line = bucket.begin; line != bucket.end; ++line) {
    // A line is mostly read across two cache lines: both are asked for.
    if (bucket.end - line > lookAhead) {
      sorter.prefetch(*(line + lookAhead));
      sorter.prefetch(*(line + lookAhead), lineSpan);
    }
    if (!writer.add(sorter.lineOf(*line))) return false;
  }
  return true;
}

// Sorts the lines and writes them. The table is first put in the order of each line's first
// bytes, which splits it into runs that can be sorted apart; with two threads both take runs
// in turn, and the calling thread writes every run as soon as it and all before it are sorted,
// so that writing goes on while the sort does.
template <typename Offset>
bool sortAndWrite(std::string_view text, PieceWriter& writer, unsigned threads) {
  const LineSorter<Offset> sorter(text);
  LineTable<Offset> table(sorter, text, threads);
  LineEntry<Offset>* const begin = table.begin();
  LineEntry<Offset>* const end = table.end();
  constexpr std::size_t worthSharing = 1 << 16;
  if (threads < 2 || table.size() < worthSharing) {
    sorter.sort(begin, end);
    const LineBucket<Offset> whole{begin, end};
    return writeBucket(sorter, whole, writer) && writer.flush();
  }

  std::vector<std::pair<LineEntry<Offset>*, LineEntry<Offset>*>> runs;
  constexpr int topBits = 64 - partitionBits;
  partition(begin, end, topBits, table.size() / 16, runs);
  std::vector<LineBucket<Offset>> buckets(runs.size());
  for (std::size_t index = 0; index < runs.size(); ++index) {
    buckets[index].begin = runs[index].first;
    buckets[index].end = runs[index].second;
  }
  std::atomic<std::size_t> nextToSort{0};
  std::atomic<bool> stopped{false};
  // Sorts the next run nobody has taken; false when there is none left.
  const auto sortNext = [&] {
    const std::size_t index = nextToSort.fetch_add(1);
    if (index >= buckets.size() || stopped.load()) return false;
    sorter.sort(buckets[index].begin, buckets[index].end);
    buckets[index].sorted.store(true, std::memory_order_release);
    buckets[index].sorted.notify_one();
    return true;
  };
  // Joined however this function is left, also when the calling thread's sort throws.
  std::jthread helper([&] {
    while (sortNext()) {
    }
  });
  bool written = true;
  bool sorting = true;
  for (std::size_t toWrite = 0; written && toWrite < buckets.size();) {
    LineBucket<Offset>& bucket = buckets[toWrite];
    if (bucket.sorted.load(std::memory_order_acquire)) {
      written = writeBucket(sorter, bucket, writer);
      ++toWrite;
    } else if (sorting) {
      sorting = sortNext();
    } else {
      bucket.sorted.wait(false, std::memory_order_acquire);
    }
  }
  stopped.store(true);
  helper.join();
  return written && writer.flush();
}

}  // namespace

bool writeSortedLines(std::string_view text, const TextSink& sink, unsigned threads) {
  const TextShape shape = shapeOfText(text, threads);
  if (shape.order == TextOrder::rising && shape.endsInCrLf) return writeAsItIs(text, sink);
  PieceWriter writer(sink, text);
  switch (shape.order) {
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
