// The field reader against the reference reader (testing/reference_field_reader): on every input
// of the fuzz corpora and on fields around a piece's length, cut at every length, in a store with
// room to spare and in one nearly full, both give the same fields, stop with the same errors after
// the same reads, leave the channel at the same place and charge the store the same.
#include "runtime/files/field_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors/errors.h"
#include "runtime/files/text_channel.h"
#include "runtime/program/run_time_records.h"
#include "runtime/system/system.h"
#include "testing/fake_system.h"
#include "testing/reference_field_reader.h"

namespace kb {
namespace {

constexpr int fileNumber = 1;
// A field is gathered in pieces of this many bytes, each charged as it fills.
constexpr std::size_t pieceSizeOfTheRules = 255;

// What one reading of a whole input showed, read by read.
std::string readingOf(const std::string& input, std::int32_t freeRoom,
                      const std::function<Text(int)>& read) {
  FakeSystem fake;
  const SystemOverride inForce(fake);
  resetRunTimeRecords();
  fake.addFile("F", input);
  std::ostringstream seen;
  try {
    openForInput(fileNumber, Text::constant("F"));
    textStore::charge(std::max(0, textStore::freeRoom() - freeRoom));
    for (int reads = 0; !atEnd(fileNumber) && reads <= static_cast<int>(input.size()); ++reads) {
      const Text field = read(fileNumber);
      const TextChannel& channel = *channelBoundTo(fileNumber);
      seen << "[" << field.bytes() << "] " << channel.cursor << "/" << channel.filled << " "
           << textStore::used() << "\n";
    }
  } catch (const ErrorStop& stop) {
    const TextChannel* channel = channelBoundTo(fileNumber);
    seen << "stop " << stop.code << " " << (channel ? channel->cursor : -1) << " "
         << textStore::used() << "\n";
  }
  closeAll();
  resetRunTimeRecords();
  return seen.str();
}

std::vector<std::string> corpus() {
  std::vector<std::string> inputs;
  for (const char* folder : {"read_field", "whole_run"}) {
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(KBUD_SOURCE_DIR) / "fuzz" / "corpus" / folder)) {
      std::ifstream file(entry.path(), std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return inputs;
}

TEST(FieldReaderTest, ReadsAsTheReferenceReaderOnTheCorpusCutAtEveryLength) {
  std::vector<std::string> inputs = corpus();
  ASSERT_FALSE(inputs.empty());
  // All of them in one, so that fields meet the ends of 512-byte blocks at many offsets.
  std::string joined;
  for (const std::string& input : inputs) joined += input;
  inputs.push_back(joined);
  // Fields on both sides of a piece of 255 bytes, ending in a comma or a line end.
  std::string pieces;
  for (std::size_t length = 250; length <= 260; ++length) {
    pieces += std::string(length, 'p') + (length % 2 == 0 ? ",\r\n" : "\r\n");
  }
  inputs.push_back(pieces);
  // Fields near a piece's length that run past the end of the first block with a few of their
  // bytes, or most of them, in it (after short fields, which leave room for a piece).
  for (const std::size_t inFirstBlock : {1, 16, 128, 254}) {
    const std::size_t before = channelBufferSize - inFirstBlock;
    std::string shortFields(before % 16, ',');
    for (std::size_t i = 0; i < before / 16; ++i) shortFields += "fffffffffffffff,";
    for (const std::size_t length : {254, 255, 256}) {
      inputs.push_back(shortFields + std::string(length, 'p') + "\r\n");
    }
  }
  constexpr std::size_t longestCut = 3000;
  for (const std::string& input : inputs) {
    for (std::size_t length = 0; length <= input.size(); ++length) {
      if (length > longestCut && length != input.size()) continue;
      const std::string cut = input.substr(0, length);
      for (const std::int32_t freeRoom : {textStoreCapacity, 600, 300}) {
        const std::string expected = readingOf(cut, freeRoom, reference::readField);
        const std::string actual =
            readingOf(cut, freeRoom, [](int number) { return readField(number); });
        ASSERT_EQ(actual, expected) << "input of " << length << " bytes, " << freeRoom << " free";
      }
    }
  }
}

// Both readers on `input` with each of `freeRooms` bytes free in the store.
void expectSameReadings(const std::string& input, const std::vector<std::int32_t>& freeRooms,
                        const std::string& what) {
  for (const std::int32_t freeRoom : freeRooms) {
    const std::string expected = readingOf(input, freeRoom, reference::readField);
    const std::string actual =
        readingOf(input, freeRoom, [](int number) { return readField(number); });
    ASSERT_EQ(actual, expected) << what << ", " << freeRoom << " free";
  }
}

// The free rooms on both sides of each of `needs`, and a store with room to spare.
std::vector<std::int32_t> aroundEach(const std::vector<std::int32_t>& needs) {
  std::vector<std::int32_t> frees{textStoreCapacity};
  for (const std::int32_t need : needs) {
    for (const std::int32_t step : {-1, 0, 1}) frees.push_back(std::max(0, need + step));
  }
  return frees;
}

// Leading tabs are collected and count toward a piece, leading blanks are skipped, and neither
// is in the value: fields of 233 to 256 bytes after them, in the first block and after a few
// short fields, at the rooms that the value alone and the value beside a piece need.
TEST(FieldReaderTest, ReadsAsTheReferenceReaderAfterLeadingTabsAndBlanks) {
  const std::vector<std::string> leads{"\t",      "\t\t\t\t\t",         std::string(22, '\t'),
                                       " ",       std::string(22, ' '), "  \t\t",
                                       "\t  \t ", " \t \t \t"};
  for (const std::string& before : {std::string(), std::string("ab,c\r\n")}) {
    for (const std::string& lead : leads) {
      for (std::size_t length = 233; length <= 256; ++length) {
        for (const std::string& end :
             {std::string("\r\n"), std::string(","), std::string(" \r\nnext\r\n")}) {
          const std::string input = before + lead + std::string(length, 'Y') + end;
          const std::int32_t value = roomFor(length);
          expectSameReadings(
              input, aroundEach({value, roomFor(pieceSizeOfTheRules) + value}),
              "lead of " + std::to_string(lead.size()) + ", field of " + std::to_string(length));
        }
      }
    }
  }
}

// Fields of one, two and three pieces and a byte either side, starting at several offsets of
// the block, at the room each piece and the final value need.
TEST(FieldReaderTest, ReadsAsTheReferenceReaderAtEachPieceThreshold) {
  for (const std::size_t offset : {0, 100, 300, 500, 511}) {
    const std::string before =
        std::string(offset > 0 ? offset - 1 : 0, 'a') + (offset > 0 ? "," : "");
    for (std::size_t pieces = 1; pieces <= 3; ++pieces) {
      for (const std::size_t length :
           {pieces * pieceSizeOfTheRules - 1, pieces * pieceSizeOfTheRules,
            pieces * pieceSizeOfTheRules + 1}) {
        std::vector<std::int32_t> needs;
        const std::int32_t shortField = roomFor(before.empty() ? 0 : offset - 1);
        for (std::size_t full = 1; full * pieceSizeOfTheRules <= length; ++full) {
          needs.push_back(roomFor(full * pieceSizeOfTheRules));
        }
        const std::int32_t collected = needs.empty() ? 0 : needs.back();
        needs.push_back(collected + roomFor(length));
        for (std::int32_t& need : needs) need += shortField;
        expectSameReadings(
            before + std::string(length, 'p') + "\r\n", aroundEach(needs),
            "offset " + std::to_string(offset) + ", field of " + std::to_string(length));
      }
    }
  }
}

// Short fields whose bytes run past the end of the first block, that end falling on each of
// their bytes: within leading blanks and tabs, on a quote after them, within the value and its
// trailing blanks, and on the line end; at the room the value needs, and a piece beside it.
TEST(FieldReaderTest, ReadsAsTheReferenceReaderWithTheBlockEndOnEachByteOfAField) {
  struct Case {
    std::string field;
    std::size_t valueLength;
  };
  const std::vector<Case> cases{
      {"  \t ab c \r\n", 4},
      {"   \t\"q, r\" \r\n", 4},
      {"   \"q, r\"\r\n", 4},
      {"\tx y\r\n", 3},
      {"   Downloaded C:\\F\\A.ZIP at 10:01\r\n", 30},
      {"    \r\n", 0},
      // Collected with its tabs, it reaches a piece; its value alone does not.
      {std::string(22, '\t') + std::string(235, 'Y') + "\r\n", 235},
  };
  for (const Case& c : cases) {
    for (std::size_t inFirstBlock = 0; inFirstBlock <= c.field.size(); ++inFirstBlock) {
      const std::size_t start = channelBufferSize - inFirstBlock;
      // Short fields before it, which leave room for a piece.
      std::string input(start % 16, ',');
      for (std::size_t i = 0; i < start / 16; ++i) input += "fffffffffffffff,";
      input += c.field + "next\r\n";
      const std::int32_t value = roomFor(c.valueLength);
      expectSameReadings(input, aroundEach({value, roomFor(pieceSizeOfTheRules) + value}),
                         "field of " + std::to_string(c.field.size()) + " bytes, " +
                             std::to_string(inFirstBlock) + " in the first block");
    }
  }
}

// Every byte the rules name, at every offset of the first block and a little past it, in short
// fields and in one long field: where fields end, what is dropped and where the data end.
TEST(FieldReaderTest, ReadsAsTheReferenceReaderWithEveryStopByteAtEveryOffset) {
  std::string lines;
  while (lines.size() < channelBufferSize + 64) lines += "  Downloaded C:\\F\\A.ZIP at 10:01\r\n";
  const std::string longField = std::string(channelBufferSize + 64, 'q') + "\r\n";
  for (const std::string& base : {lines, longField}) {
    for (const char stop : {',', '\r', '\n', '\0', '\x1a', '"', '\t', ' '}) {
      for (std::size_t offset = 0; offset < channelBufferSize + 32; ++offset) {
        std::string input = base;
        input[offset] = stop;
        expectSameReadings(input, {textStoreCapacity},
                           "byte " + std::to_string(stop) + " at " + std::to_string(offset));
      }
    }
  }
}

}  // namespace
}  // namespace kb
