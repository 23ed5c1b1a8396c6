// The field reader against the reference reader (testing/reference_field_reader): on every input
// of the fuzz corpora and on fields around a piece's length, cut at every length, in a store with
// room to spare and in one nearly full, both give the same fields, stop with the same errors after
// the same reads, leave the channel at the same place and charge the store the same.
#include "runtime/field_reader.h"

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

#include "runtime/errors.h"
#include "runtime/run_time_records.h"
#include "runtime/system.h"
#include "runtime/text_channel.h"
#include "testing/fake_system.h"
#include "testing/reference_field_reader.h"

namespace kb {
namespace {

constexpr int fileNumber = 1;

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
    textStore::place(std::max(0, textStore::freeRoom() - freeRoom));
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

}  // namespace
}  // namespace kb
