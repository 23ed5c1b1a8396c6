#include "qsort/line_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace kb {
namespace {

using namespace std::string_literals;

std::size_t bytesOf(std::span<const std::string_view> piece) {
  std::size_t bytes = 0;
  for (const std::string_view slice : piece) bytes += slice.size();
  return bytes;
}

struct SortCase {
  const char* what;
  std::string input;
  std::string output;
};

TEST(LineSort, OrdersLinesAndWritesThemWithCrLf) {
  const SortCase cases[] = {
      {"empty text", "", ""},
      {"LF-only lines", "b\na\nc\n", "a\r\nb\r\nc\r\n"},
      {"CR LF lines", "b\r\na\r\n", "a\r\nb\r\n"},
      {"mixed line ends", "b\r\nc\na\r\n", "a\r\nb\r\nc\r\n"},
      {"last line without line end", "b\na", "a\r\nb\r\n"},
      {"lone CR at the very end stays in the line", "b\na\r", "a\r\r\nb\r\n"},
      {"only line ends", "\n\r\n\n", "\r\n\r\n\r\n"},
      {"empty line sorts first", "a\n\nb\n", "\r\na\r\nb\r\n"},
      {"CR inside a line stays", "a\rb\na\n", "a\r\na\rb\r\n"},
      {"bytes are unsigned", "\x80\nz\n\xff\n\x01\n", "\x01\r\nz\r\n\x80\r\n\xff\r\n"},
      {"prefix first", "abcdefghij\nabcdefgh\nabc\nabcdefghi\n",
       "abc\r\nabcdefgh\r\nabcdefghi\r\nabcdefghij\r\n"},
      {"line end is not a zero byte", "a\0\na\n\0\n"s, "\0\r\na\r\na\0\r\n"s},
      {"zero bytes past the first eight", "abcdefgh\0\0\nabcdefgh\0\nabcdefgh\n"s,
       "abcdefgh\r\nabcdefgh\0\r\nabcdefgh\0\0\r\n"s},
      {"blanks are significant", "a b\na  b\nab\n a\n", " a\r\na  b\r\na b\r\nab\r\n"},
      {"case matters", "a\nB\nb\nA\n", "A\r\nB\r\na\r\nb\r\n"},
      {"same text with either line end is one line twice", "x\r\nx\nw\n", "w\r\nx\r\nx\r\n"},
      {"long shared stretch",
       "JOHN SMITH  Downloaded C:\\FILES\\B.ZIP\nJOHN SMITH  Downloaded C:\\FILES\\A.ZIP\n",
       "JOHN SMITH  Downloaded C:\\FILES\\A.ZIP\r\nJOHN SMITH  Downloaded C:\\FILES\\B.ZIP\r\n"},
  };
  for (const SortCase& c : cases) EXPECT_EQ(sortedLines(c.input), c.output) << c.what;
}

// Lines cut from a small alphabet (zero, CR, high bytes) with lengths around the eight-byte
// steps, so that many lines share long stretches and end inside or at a step.
std::vector<std::string> randomLines(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  const std::string alphabet = "\0\r a\x80\xff"s;
  std::vector<std::string> lines;
  for (std::size_t index = 0; index < count; ++index) {
    std::string line(random() % 26, 'a');
    for (std::size_t at = 0; at < line.size(); ++at) {
      // Mostly the same bytes, so that ties reach deep into the lines.
      line[at] = random() % 4 == 0 ? alphabet[random() % alphabet.size()] : 'a';
    }
    // A CR at the end would be taken as part of the line end.
    if (!line.empty() && line.back() == '\r') line.back() = 'a';
    lines.push_back(line);
  }
  return lines;
}

TEST(LineSort, MatchesAStableSortOfWholeLines) {
  struct Batch {
    std::size_t lines;
    unsigned threads;
  };
  // The large batches take the two-thread path.
  for (const Batch batch : {Batch{2000, 1}, Batch{100000, 2}, Batch{100001, 1}}) {
    const std::vector<std::string> lines = randomLines(batch.lines, 17);
    std::string input;
    for (std::size_t index = 0; index < lines.size(); ++index) {
      input += lines[index];
      const bool crlf = index % 3 == 0;
      input += crlf ? "\r\n" : "\n";
    }
    std::vector<std::string> expected = lines;
    std::stable_sort(expected.begin(), expected.end());
    std::string expectedText;
    for (const std::string& line : expected) expectedText += line + "\r\n";

    std::string sorted;
    std::size_t pieces = 0;
    ASSERT_TRUE(writeSortedLines(
        input,
        [&](std::span<const std::string_view> piece) {
          EXPECT_LE(bytesOf(piece), sortOutputPiece);
          for (const std::string_view slice : piece) sorted.append(slice);
          ++pieces;
          return true;
        },
        batch.threads));
    EXPECT_TRUE(sorted == expectedText) << batch.lines << " lines, " << batch.threads << " threads";
    EXPECT_EQ(pieces, (sorted.size() + sortOutputPiece - 1) / sortOutputPiece);
  }
}

bool byteOrder(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The lines of `text` as a plain reading of the line rule finds them, stably sorted and each
// written with CR LF: what the sort must write, byte for byte.
std::string referenceSort(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = lf + 1;
  }
  std::stable_sort(lines.begin(), lines.end(), byteOrder);
  std::string sorted;
  for (const std::string& line : lines) sorted += line + "\r\n";
  return sorted;
}

// Joins lines with LF or CR LF at random; `lastEnd` ends the text ("" leaves the last line open).
std::string joinLines(const std::vector<std::string>& lines, std::mt19937& random,
                      const std::string& lastEnd = "\n") {
  std::string text;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    text += lines[index];
    if (index + 1 < lines.size()) {
      text += random() % 2 ? "\r\n" : "\n";
    } else {
      text += lastEnd;
    }
  }
  return text;
}

std::string randomBytes(std::size_t length, std::mt19937& random, const std::string& alphabet) {
  std::string bytes(length, ' ');
  for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
  return bytes;
}

TEST(LineSort, WritesWhatAPlainStableSortWrites) {
  std::mt19937 random(5);
  const std::string alphabet = "\0\rab\x7f\x80\xfe\xff"s;
  std::vector<std::string> shortLines;
  for (int index = 0; index < 70000; ++index) {
    shortLines.push_back(randomBytes(random() % 41, random, alphabet));
  }
  // Long shared stretches that end at, before and after the key steps.
  std::vector<std::string> sharedStretches;
  for (int index = 0; index < 70000; ++index) {
    sharedStretches.push_back(std::string(random() % 30, 'K') +
                              randomBytes(random() % 4, random, "\0\rK\xff"s));
  }
  // Lines alike far beyond a key up to a CR: where an LF follows it, the CR ends the line, so
  // that line is a prefix of the others; any other CR stays in its line.
  const std::string alike = "ABCDEFGHIJKLMNOPQRSTUV";
  std::string crAfterAlike;
  for (const char* ending : {"\rX\n", "\r\n", "\r\r\n", "\rX\r\n", "\r\n", "\rX\n"}) {
    crAfterAlike += alike + ending;
  }
  // Every length from 0 to 40 of one byte, with and without a zero or CR after it.
  std::vector<std::string> everyLength;
  for (int copy = 0; copy < 3; ++copy) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (const std::string& tail : {""s, "\0"s, "\r"s, "\x80"s}) {
        everyLength.push_back(std::string(length, 'a') + tail);
      }
    }
  }
  std::shuffle(everyLength.begin(), everyLength.end(), random);
  std::vector<std::string> rising = everyLength;
  // Ordered as they will be read: a CR before the line end is not part of the line.
  const auto withoutCr = [](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  std::sort(rising.begin(), rising.end(), [&](const std::string& a, const std::string& b) {
    return byteOrder(withoutCr(a), withoutCr(b));
  });
  std::vector<std::string> falling(rising.rbegin(), rising.rend());
  const std::vector<std::string> allEqual(70000, "SAME LINE\x90");
  // Over a megabyte in order, every line ended by CR LF: the text is its own sorted copy.
  std::vector<std::string> risingShort = shortLines;
  std::sort(risingShort.begin(), risingShort.end(), byteOrder);
  std::string crLfRising;
  for (const std::string& line : risingShort) crLfRising += line + "\r\n";

  struct DifferentialCase {
    const char* what;
    std::string text;
  };
  const DifferentialCase cases[] = {
      {"short random lines", joinLines(shortLines, random)},
      // Over a megabyte: found by two threads, the second one's share ending in the open line.
      {"short random lines, last line open with a lone CR", joinLines(shortLines, random, "\r")},
      {"long shared stretches", joinLines(sharedStretches, random)},
      {"alike far beyond a key up to a CR", crAfterAlike},
      {"alike far beyond a key up to a CR, last line open", crAfterAlike + alike + "\r"},
      {"every length", joinLines(everyLength, random)},
      {"every length, last line open", joinLines(everyLength, random, "")},
      {"last line ends in a lone CR", joinLines(everyLength, random, "\r")},
      {"already in order", joinLines(rising, random)},
      {"in order, every line ended by CR LF", crLfRising},
      {"in order and ended by CR LF but for the last line", crLfRising + "\xff"},
      {"in order, last line open with a lone CR", joinLines(rising, random, "\r")},
      {"in reverse order", joinLines(falling, random)},
      {"in reverse order, last line open", joinLines(falling, random, "")},
      {"all lines equal", joinLines(allEqual, random)},
      {"lone CRs and LFs", "\r\n\r\r\n\n\r\r\n\r"s},
  };
  for (const DifferentialCase& c : cases) {
    const std::string expected = referenceSort(c.text);
    for (const unsigned threads : {1u, 2u}) {
      std::string sorted;
      ASSERT_TRUE(writeSortedLines(
          c.text,
          [&sorted](std::span<const std::string_view> piece) {
            for (const std::string_view slice : piece) sorted.append(slice);
            return true;
          },
          threads));
      EXPECT_TRUE(sorted == expected) << c.what << ", " << threads << " threads";
    }
  }
}

TEST(LineSort, HandsLongLinesOnAsSlicesWithinEachPiecesLimits) {
  // Lines on both sides of the slice length, in no order: short lines are copied, long ones
  // handed on as they lie in the text; every piece keeps to its bytes and its slices.
  std::mt19937 random(5);
  std::vector<std::string> lines;
  std::string input;
  for (int index = 0; index < 4000; ++index) {
    const std::size_t length = index % 2 == 0 ? sortLineSlice - 1 + random() % 3 : random() % 40;
    std::string line(length, static_cast<char>('a' + random() % 26));
    line.front() = static_cast<char>('a' + random() % 26);
    lines.push_back(line);
    input += line + (index % 5 == 0 ? "\r\n" : "\n");
  }
  std::stable_sort(lines.begin(), lines.end());
  std::string expected;
  for (const std::string& line : lines) expected += line + "\r\n";
  std::string sorted;
  ASSERT_TRUE(writeSortedLines(input, [&](std::span<const std::string_view> piece) {
    EXPECT_LE(bytesOf(piece), sortOutputPiece);
    EXPECT_LE(piece.size(), sortOutputSlices);
    for (const std::string_view slice : piece) sorted.append(slice);
    return true;
  }));
  EXPECT_TRUE(sorted == expected);
}

TEST(LineSort, KeepsLinesLongerThanAnOutputPieceWhole) {
  const std::string longLine(sortOutputPiece * 2 + 5, 'q');
  const std::string longerLine = longLine + "r";
  const std::string sorted = sortedLines("z\n" + longerLine + "\n" + longLine + "\na\n");
  EXPECT_TRUE(sorted == "a\r\n" + longLine + "\r\n" + longerLine + "\r\nz\r\n");
}

TEST(LineSort, LinesTooLongForTheirEntryCompareOnTheirWholeLength) {
  // Two lines of 17 MiB that agree on all but their last byte are ordered by it (and in linear
  // time, not by rescanning the lines at every step).
  const std::string common(std::size_t{17} << 20, 'P');
  const std::string sorted = sortedLines(common + "B\r\n" + common + "A\n" + "short\n");
  EXPECT_EQ(sorted, common + "A\r\n" + common + "B\r\n" + "short\r\n");
}

TEST(LineSort, StopsWhenTheSinkRefuses) {
  std::string input;
  for (int index = 0; index < 100000; ++index) input += "line " + std::to_string(index) + "\n";
  int offered = 0;
  EXPECT_FALSE(
      writeSortedLines(input, [&](std::span<const std::string_view>) { return ++offered < 1; }));
  EXPECT_EQ(offered, 1);
}

}  // namespace
}  // namespace kb
