#include "runtime/files/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/command/command.h"
#include "runtime/console/console.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/held_output.h"
#include "runtime/files/folder_lock.h"
#include "runtime/program/program.h"
#include "runtime/program/run_time_records.h"
#include "runtime/system/system.h"
#include "testing/fake_system.h"
#include "testing/stop_code.h"
#include "testing/temp_folder.h"
#include "testing/write_modes.h"

namespace kb {
namespace {

using Call = FakeSystem::Call;

void expectError(RunTimeError code, const std::function<void()>& operation) {
  EXPECT_EQ(errorOf(operation), std::optional<RunTimeError>(code));
}

Text name(const std::string& bytes) {
  return Text::constant(bytes);
}

std::string field(int number) {
  return std::string(readField(number).bytes());
}

// Closes whatever a test left open, however many closes fail.
void closeEverything() {
  for (int round = 0; round <= lastFileNumber; ++round) {
    if (!errorOf([] { closeAll(); })) return;
  }
}

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunTimeRecords(); }
  void TearDown() override {
    closeEverything();
    EXPECT_TRUE(fake.openDescriptors().empty());
    EXPECT_FALSE(fake.closedTwice());
    EXPECT_EQ(textStore::used(), 0);
  }
  FakeSystem fake;
  SystemOverride override_{fake};
};

// What reading a file field by field gives: the fields in order, then either the end of the
// data (atEnd true) or the error that the next read raises while atEnd is still false.
struct FieldCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> fields;
  std::optional<RunTimeError> finalError;
};

std::vector<FieldCase> fieldCases() {
  using namespace std::string_literals;
  return {
      {"empty file", "", {}, {}},
      {"only a Ctrl-Z", "\x1a", {}, {}},
      {"line then Ctrl-Z", "abc\r\n\x1a", {"abc"}, {}},
      {"last line without line end", "abc\r\ndef", {"abc", "def"}, {}},
      {"Ctrl-Z in mid line ends the data", "ab\x1a"s + "cd\r\nef\r\n", {"ab"}, {}},
      {"blanks without line end", "abc\r\n   ", {"abc"}, error::inputPastEndOfFile},
      {"line of blanks", "  \r\nx\r\n", {"", "x"}, {}},
      {"blanks around the words",
       "  Downloaded A.ZIP at 9:00  \r\n",
       {"Downloaded A.ZIP at 9:00"},
       {}},
      {"comma and blank", "abc, def\r\n", {"abc", "def"}, {}},
      {"empty line", "\r\n", {""}, {}},
      {"trailing comma", "abc,\r\n", {"abc", ""}, {}},
      {"three fields", "a,b,c\r\n", {"a", "b", "c"}, {}},
      {"leading tab removed, trailing tab kept", "\tword\t\r\n", {"word\t"}, {}},
      {"blanks and tabs only", " \t \r\n", {""}, {}},
      {"quote after a tab", "\t \"q\" r\r\n", {"q"}, {}},
      {"quoted across line end and comma", "\"a,b\r\nc\" ,d\r\n", {"a,b\r\nc", "d"}, {}},
      {"quoted then line end", "\"x\"\r\ny\r\n", {"x", "y"}, {}},
      {"quoted then a lone CR", "\"x\"\ry\r\n", {"x", "y"}, {}},
      {"byte after closing quote starts the next field", "\"x\"y\r\n", {"x", "y"}, {}},
      {"quoted keeps its blanks", "  \"  a  \"\r\n", {"  a  "}, {}},
      {"quoted to the end of the data", "\"abc", {"abc"}, {}},
      {"quote inside unquoted field", "ab\"c\"d\r\n", {"ab\"c\"d"}, {}},
      {"LF alone runs lines together", "ab\ncd\r\n", {"abcd"}, {}},
      {"CR after a dropped LF is dropped", "ab\n\rcd\r\n", {"abcd"}, {}},
      {"CR CR LF gives an extra empty field", "ab\r\r\n", {"ab", ""}, {}},
      {"Ctrl-Z right after a CR ends the data",
       "ab\r\x1a"
       "cd\r\n",
       {"ab"},
       {}},
      {"NUL dropped", "a\0b\r\n\0"s, {"ab", ""}, {}},
      {"high bytes pass", "\x80\xff\r\n", {"\x80\xff"}, {}},
      {"300-byte field", std::string(300, 'x') + "\r\n", {std::string(300, 'x')}, {}},
      {"LF of the line end in the next block",
       std::string(511, 'a') + "\r\nbc",
       {std::string(511, 'a'), "bc"},
       {}},
      {"byte after CR put back across a block",
       std::string(511, 'a') + "\rx",
       {std::string(511, 'a'), "x"},
       {}},
      {"28,000-byte field fits twice", std::string(28000, 'y'), {std::string(28000, 'y')}, {}},
      {"28,700-byte field does not fit twice",
       std::string(28700, 'y'),
       {},
       error::outOfStringSpace},
      {"32,767-byte field", std::string(32767, 'z'), {}, error::illegalFunctionCall},
  };
}

// Reads the whole file on channel 1 and checks it against the case.
void checkFields(const FieldCase& c) {
  SCOPED_TRACE(c.what);
  const std::int32_t channelUse = textStore::used();
  for (const std::string& expected : c.fields) {
    ASSERT_FALSE(atEnd(1));
    EXPECT_EQ(field(1), expected);
  }
  if (c.finalError) {
    EXPECT_FALSE(atEnd(1));
    expectError(*c.finalError, [] { field(1); });
  } else {
    EXPECT_TRUE(atEnd(1));
    expectError(error::inputPastEndOfFile, [] { field(1); });
  }
  EXPECT_EQ(textStore::used(), channelUse);  // no field or collection room left behind
}

TEST_F(TextFileTest, ReadsFieldsByTheRules) {
  for (const FieldCase& c : fieldCases()) {
    fake.addFile("IN", c.bytes);
    openForInput(1, name("IN"));
    checkFields(c);
    closeChannel(1);
  }
}

TEST(TextFileRealTest, ReadsFieldsFromRealFiles) {
  resetRunTimeRecords();
  const TempFolder folder;
  for (const FieldCase& c : fieldCases()) {
    folder.write("IN", c.bytes);
    openForInput(1, name(folder.pathOf("IN")));
    checkFields(c);
    closeChannel(1);
  }
  EXPECT_EQ(textStore::used(), 0);
  closeAll();  // forgets the files read, whose inodes the next test's files may take
}

TEST_F(TextFileTest, AtEndConsumesNothingAndEndStaysForGood) {
  fake.addFile("IN", "abc\x1a" + std::string(2000, 'q'));
  openForInput(1, name("IN"));
  EXPECT_FALSE(atEnd(1));
  EXPECT_FALSE(atEnd(1));
  EXPECT_EQ(field(1), "abc");
  EXPECT_TRUE(atEnd(1));
  fake.addFile("IN", "more\r\n");
  EXPECT_TRUE(atEnd(1));
  EXPECT_EQ(fake.count(Call::read), 1);  // nothing after the Ctrl-Z is read
}

// How many read calls a regular file of `size` bytes takes, the one that meets the end included.
int readsOfRegularFile(std::size_t size) {
  return static_cast<int>((size + regularFileReadSize - 1) / regularFileReadSize + 1);
}

constexpr std::size_t blocksPerRead = regularFileReadSize / channelBufferSize;

// A file of 64-byte lines, eight to a block, each line "L<number>" and blanks: a field per line,
// and line n lies in block n / 8 (from 0).
constexpr std::size_t lineSize = 64;
constexpr std::size_t linesPerBlock = channelBufferSize / lineSize;

std::string lineFile(std::size_t lines) {
  std::string bytes;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string text = "L" + std::to_string(i);
    bytes += text + std::string(lineSize - 2 - text.size(), ' ') + "\r\n";
  }
  return bytes;
}

// Reads fields of the line file on channel 1 until the end or an error: how many, and the error.
struct LinesRead {
  std::size_t fields = 0;
  std::optional<RunTimeError> error;
};

LinesRead readLines() {
  LinesRead read;
  read.error = errorOf([&] {
    while (!atEnd(1)) {
      EXPECT_EQ(field(1), "L" + std::to_string(read.fields));
      ++read.fields;
    }
  });
  return read;
}

TEST_F(TextFileTest, RegularFileIsReadManyBlocksPerCallAndHandedOutABlockAtATime) {
  const std::string bytes = lineFile(3 * blocksPerRead * linesPerBlock + 20);
  fake.addFile("IN", bytes);
  openForInput(1, name("IN"));
  EXPECT_FALSE(atEnd(1));
  EXPECT_EQ(channelBoundTo(1)->filled, channelBufferSize);  // a block, not all that was fetched
  EXPECT_EQ(fake.count(Call::read), 1);
  const LinesRead read = readLines();
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.fields, bytes.size() / lineSize);
  EXPECT_EQ(fake.count(Call::read), readsOfRegularFile(bytes.size()));
  closeChannel(1);
}

// A failure met inside what one call would fetch: the blocks before it are handed out, and it is
// raised at the block where a call per block would meet it, by the statement that needs that
// block (atEnd after whole lines; readField when the block before ends within a line).
TEST_F(TextFileTest, ReadFailureIsRaisedAtTheBlockACallPerBlockWouldMeetItAt) {
  const std::size_t lines = 3 * blocksPerRead * linesPerBlock + 20;
  const std::string bytes = lineFile(lines);
  const std::size_t lastBlock = (bytes.size() - 1) / channelBufferSize;
  const auto blockAt = [](std::size_t block) { return block * channelBufferSize; };
  struct Case {
    const char* what;
    std::size_t offset;  // the first byte that cannot be read
  };
  const std::vector<Case> cases = {
      {"first block", 0},
      {"second block", blockAt(1)},
      {"inside the first call's blocks", blockAt(blocksPerRead / 2)},
      {"last block of the first call", blockAt(blocksPerRead - 1)},
      {"first block of the second call", blockAt(blocksPerRead)},
      {"one past the first of the third call", blockAt(2 * blocksPerRead + 1)},
      {"last block of the file", blockAt(lastBlock)},
      {"the call that meets the end", bytes.size()},
      {"within a block, after a line", blockAt(blocksPerRead / 2) + lineSize},
      {"within a block, within a line", blockAt(blocksPerRead + 3) + lineSize + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t offset = c.offset;
    FakeSystem local;
    const SystemOverride inForce(local);
    local.addFile("IN", bytes);
    local.failReadsFrom("IN", offset, EIO);
    openForInput(1, name("IN"));
    const LinesRead read = readLines();
    EXPECT_EQ(read.error, std::optional<RunTimeError>(error::deviceIoError));
    // The lines that lie whole before the failing byte; one more within a line, which readField
    // needs and cannot have.
    EXPECT_EQ(read.fields, offset / lineSize);
    closeChannel(1);
  }
}

// A call that delivers fewer bytes than asked for, at any length: what it delivered is handed
// out as the blocks calls of a block each would have delivered, the rest as a short block, and
// the next call goes on from there.
TEST_F(TextFileTest, ShortReadOfARegularFileLosesNothing) {
  const std::string bytes = lineFile(3 * blocksPerRead * linesPerBlock + 20);
  for (const std::size_t delivered :
       {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{511}, std::size_t{512},
        std::size_t{513}, regularFileReadSize - 1}) {
    for (const int n : {1, 2}) {
      SCOPED_TRACE("call " + std::to_string(n) + " delivers " + std::to_string(delivered));
      FakeSystem local;
      const SystemOverride inForce(local);
      local.addFile("IN", bytes);
      local.shortReadNth(n, delivered);
      openForInput(1, name("IN"));
      const LinesRead read = readLines();
      EXPECT_EQ(read.error, std::nullopt);
      EXPECT_EQ(read.fields, bytes.size() / lineSize);
      // The short call, and from the byte after what it delivered the calls as for a file.
      const std::size_t after = (n - 1) * regularFileReadSize + delivered;
      EXPECT_EQ(local.count(Call::read), n + readsOfRegularFile(bytes.size() - after));
      closeChannel(1);
    }
  }
}

TEST_F(TextFileTest, CtrlZInsideALaterCallsBlocksEndsTheDataThere) {
  std::string bytes = lineFile(2 * blocksPerRead * linesPerBlock);
  const std::size_t ctrlZ = (blocksPerRead + 3) * channelBufferSize + 5 * lineSize + 7;
  bytes[ctrlZ] = '\x1a';
  fake.addFile("IN", bytes);
  openForInput(1, name("IN"));
  const LinesRead read = readLines();
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.fields, ctrlZ / lineSize + 1);  // the line cut by the Ctrl-Z is the last field
  EXPECT_EQ(channelBoundTo(1)->cursor, ctrlZ % channelBufferSize);  // left on the Ctrl-Z
  EXPECT_EQ(fake.count(Call::read), 2);
  fake.addFile("IN", bytes + "more\r\n");
  EXPECT_TRUE(atEnd(1));
  EXPECT_EQ(fake.count(Call::read), 2);  // the end stays, nothing more is read
  closeChannel(1);
}

// A FIFO is read a block per call, so that nothing past the block holding the Ctrl-Z is taken
// from it: what the writer put after that block is still in the FIFO when the data have ended.
TEST(TextFileRealTest, FifoIsReadABlockPerCall) {
  resetRunTimeRecords();
  const TempFolder folder;
  const std::string path = folder.pathOf("FIFO");
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  openForInput(1, name(path));
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  std::string bytes = lineFile(3 * linesPerBlock);
  bytes[channelBufferSize + 2 * lineSize] = '\x1a';
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const LinesRead read = readLines();
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.fields, linesPerBlock + 2);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string left(bytes.size(), '\0');
  const ssize_t got = ::read(reader, left.data(), left.size());
  EXPECT_EQ(got, static_cast<ssize_t>(channelBufferSize));
  if (got >= 0) {
    EXPECT_EQ(left.substr(0, static_cast<std::size_t>(got)), bytes.substr(2 * channelBufferSize));
  }
  ::close(reader);
  ::close(writer);
  closeAll();
  EXPECT_EQ(textStore::used(), 0);
}

// `length` bytes of field text cycling through `mix`, beginning and ending in a letter so that
// nothing of them is trimmed.
std::string fieldText(std::string_view mix, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += mix[i % mix.size()];
  text.front() = 'A';
  text.back() = 'Z';
  return text;
}

// Field texts of plain words, and of bytes near every stop byte (other control bytes, the bytes
// just above and below the blank, high bytes, inner blanks and tabs).
constexpr std::string_view plainMix = "Downloaded C:\\FILES\\A.ZIP ";
constexpr std::string_view nearStopsMix = "a\x1f\x7f\x80\xff!-+ \t#\x01\x19\x1b\x0b\x0c";

// Layouts of a file around a field of k bytes: each stop byte and line end meets every offset
// in a block and every offset in a 255-byte piece as k runs through the lengths.
struct BoundaryShape {
  const char* what;
  std::function<std::string(const std::string&)> bytes;
  std::function<std::vector<std::string>(const std::string&)> fields;
};

std::vector<BoundaryShape> boundaryShapes() {
  using namespace std::string_literals;
  using Fields = std::vector<std::string>;
  return {
      {"comma", [](const std::string& t) { return t + ",y\r\n"; },
       [](const std::string& t) {
         return Fields{t, "y"};
       }},
      {"CR LF", [](const std::string& t) { return t + "\r\ny"; },
       [](const std::string& t) {
         return Fields{t, "y"};
       }},
      {"CR then another byte", [](const std::string& t) { return t + "\ry"; },
       [](const std::string& t) {
         return Fields{t, "y"};
       }},
      {"LF and CR dropped", [](const std::string& t) { return t + "\n\rz\r\n"; },
       [](const std::string& t) { return Fields{t + "z"}; }},
      {"NUL dropped", [](const std::string& t) { return t + "\0w\r\n"s; },
       [](const std::string& t) { return Fields{t + "w"}; }},
      {"Ctrl-Z", [](const std::string& t) { return t + "\x1arest\r\n"; },
       [](const std::string& t) { return Fields{t}; }},
      {"after a 400-byte field, up to a Ctrl-Z",
       [](const std::string& t) { return std::string(400, 'f') + "," + t + "\x1arest\r\n"; },
       [](const std::string& t) {
         return Fields{std::string(400, 'f'), t};
       }},
      {"end of the data", [](const std::string& t) { return t; },
       [](const std::string& t) { return Fields{t}; }},
      {"leading blanks", [](const std::string& t) { return std::string(t.size(), ' ') + "ab\r\n"; },
       [](const std::string&) { return Fields{"ab"}; }},
      {"tab first, trailing tab and blanks",
       [](const std::string& t) { return "\t" + t + "\t  \r\n"; },
       [](const std::string& t) { return Fields{t + "\t"}; }},
      {"blanks before a quote",
       [](const std::string& t) { return std::string(t.size() % 40, ' ') + "\"" + t + "\",y\r\n"; },
       [](const std::string& t) {
         return Fields{t, "y"};
       }},
      {"quoted", [](const std::string& t) { return "\"" + t + "\" ,y\r\n"; },
       [](const std::string& t) {
         return Fields{t, "y"};
       }},
      {"quoted with NUL and line end inside",
       [](const std::string& t) { return "\"" + t + "\0\r\n\"\r\n"s; },
       [](const std::string& t) { return Fields{t + "\r\n"}; }},
      {"quoted up to a Ctrl-Z", [](const std::string& t) { return "\"" + t + "\x1a\"x"; },
       [](const std::string& t) { return Fields{t}; }},
  };
}

TEST_F(TextFileTest, FieldsMeetBlockAndPieceEndsAtEveryOffset) {
  for (const BoundaryShape& shape : boundaryShapes()) {
    for (std::size_t k = 1; k <= 1100; ++k) {
      for (const std::string_view mix : {plainMix, nearStopsMix}) {
        SCOPED_TRACE(std::string(shape.what) + ", field of " + std::to_string(k));
        const std::string text = fieldText(mix, k);
        const std::string bytes = shape.bytes(text);
        fake.addFile("IN", bytes);
        const int readsBefore = fake.count(Call::read);
        openForInput(1, name("IN"));
        checkFields({shape.what, bytes, shape.fields(text), {}});
        const std::size_t ctrlZ = bytes.find('\x1a');
        if (ctrlZ != std::string::npos) {
          EXPECT_EQ(channelBoundTo(1)->cursor, ctrlZ % channelBufferSize);  // left on the Ctrl-Z
        }
        // The calls that fetch the blocks up to the one holding the Ctrl-Z, or up to the call
        // that meets the end.
        const int reads = ctrlZ != std::string::npos
                              ? static_cast<int>(ctrlZ / regularFileReadSize + 1)
                              : readsOfRegularFile(bytes.size());
        EXPECT_EQ(fake.count(Call::read) - readsBefore, reads);
        closeChannel(1);
        if (HasFailure()) return;
      }
    }
  }
}

// A field read with only `freeRoom` bytes free in the store beside the channel: the error, and
// where the cursor then stands (after a refusal of room for the collection: just after the
// byte that completed the piece).
struct RoomCase {
  const char* what;
  std::size_t leadingBlanks;
  std::string field;
  std::int32_t freeRoom;
  std::optional<RunTimeError> error;
  std::uint16_t cursorAfter;
};

std::vector<RoomCase> roomCases() {
  const std::string x60(60, 'x');
  const std::string x300(300, 'x');
  const std::string x600(600, 'x');
  return {
      {"field in the block refused", 0, x60, roomFor(60) - 1, error::outOfStringSpace, 62},
      {"field in the block fits exactly", 0, x60, roomFor(60), {}, 62},
      {"field in the block, after blanks, refused", 5, x60, roomFor(60) - 1,
       error::outOfStringSpace, 67},
      {"field in the block of more than a piece is charged its piece", 0, x300,
       roomFor(255) + roomFor(300) - 1, error::outOfStringSpace, 302},
      {"field in the block of more than a piece fits beside its piece",
       0,
       x300,
       roomFor(255) + roomFor(300),
       {},
       302},
      {"fits with the value beside the piece", 0, x600, roomFor(510) + roomFor(600), {}, 90},
      {"value does not fit beside the piece", 0, x600, roomFor(510) + roomFor(600) - 1,
       error::outOfStringSpace, 90},
      {"second piece refused", 0, x600, roomFor(510) - 1, error::outOfStringSpace, 510},
      {"second piece refused in the next block", 100, x600, roomFor(510) - 1,
       error::outOfStringSpace, 98},
      {"first piece refused", 300, x600, roomFor(255) - 1, error::outOfStringSpace, 43},
      {"quoted, second piece refused", 7, "\"" + x600 + "\"", roomFor(510) - 1,
       error::outOfStringSpace, 5},
      {"32,767 bytes refused before room", 0, std::string(32767, 'z'), textStoreCapacity,
       error::illegalFunctionCall, 32767 % channelBufferSize},
      {"room refused before 32,767 bytes", 0, std::string(32767, 'z'), roomFor(32640) - 1,
       error::outOfStringSpace, 32640 % channelBufferSize},
      {"32,766 bytes too long only for the value", 0, std::string(32766, 'z'), textStoreCapacity,
       error::outOfStringSpace, 512},
  };
}

TEST_F(TextFileTest, CollectionSeeksRoomAtEachPieceAndStopsWhereItFails) {
  for (const RoomCase& c : roomCases()) {
    SCOPED_TRACE(c.what);
    fake.addFile("IN", std::string(c.leadingBlanks, ' ') + c.field + "\r\nnext\r\n");
    openForInput(1, name("IN"));
    const std::int32_t filler = std::max(0, textStore::freeRoom() - c.freeRoom);
    textStore::charge(filler);
    // As in the passes, the test for the end comes first: it reads the block, so a field that
    // lies in it is read there, not by the byte-by-byte rules.
    ASSERT_FALSE(atEnd(1));
    const std::optional<RunTimeError> error = errorOf([] { field(1); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(channelBoundTo(1)->cursor, c.cursorAfter);
    textStore::release(filler);
    closeChannel(1);
  }
}

// A field is a part of the bytes read, which the next read moves on: a build with assertions
// stops where one is used after the next read.
using TextFileDeathTest = TextFileTest;
TEST_F(TextFileDeathTest, AFieldUsedAfterTheNextReadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  fake.addFile("IN", "abc,def\r\n");
  openForInput(1, name("IN"));
  const auto readTwiceThenUseTheFirst = [] {
    const TextPart first = readField(1);
    const TextPart second = readField(1);
    return first.bytes().size() + second.size();
  };
  EXPECT_DEATH(static_cast<void>(readTwiceThenUseTheFirst()), "outlived its operand");
  EXPECT_EQ(field(1), "abc") << "the death stays in the child";
#endif
}

TEST_F(TextFileTest, WritesLinesThroughBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string file;
    int writes;
  };
  // Lines of every length up to beyond a text's inline bytes, each byte telling its line and
  // place apart, so that their ends and line ends meet the groups and the block's end at many
  // offsets.
  std::vector<std::string> everyLength;
  std::string everyLengthFile;
  for (std::size_t length = 0; length <= 130; ++length) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('!' + (length + i) % 90);
    everyLengthFile += line + "\r\n";
    everyLength.push_back(std::move(line));
  }
  const int everyLengthWrites = static_cast<int>((everyLengthFile.size() + 511) / 512);
  const std::vector<Case> cases = {
      {"no line", {}, "", 0},
      {"empty text", {""}, "\r\n", 1},
      {"300 bytes", {std::string(300, 'w')}, std::string(300, 'w') + "\r\n", 1},
      {"bytes unchanged",
       {std::string("\r\n\x1a\t\0\xff", 6)},
       std::string("\r\n\x1a\t\0\xff\r\n", 8),
       1},
      {"exactly two blocks", {std::string(1022, 'b')}, std::string(1022, 'b') + "\r\n", 2},
      {"two blocks and a rest",
       {std::string(1022, 'b'), "c"},
       std::string(1022, 'b') + "\r\nc\r\n",
       3},
      {"lines of every length", everyLength, everyLengthFile, everyLengthWrites},
  };
  // Gathered, the full blocks before the last go in one call and the last in the close's.
  const auto gatheredWrites = [](const Case& c) { return c.writes > 1 ? 2 : c.writes; };
  for (const bool perBlock : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (perBlock ? ", a block per call" : ", gathered"));
      std::optional<BlockPerWriteCall> blockPerCall;
      if (perBlock) blockPerCall.emplace();
      const int writes = perBlock ? c.writes : gatheredWrites(c);
      FakeSystem local;
      const SystemOverride inForce(local);
      local.addFile("OUT", std::string(3000, 'o'));
      openForOutput(2, name("OUT"));
      for (const std::string& line : c.lines) writeLine(2, Text(line));
      closeChannel(2);
      EXPECT_EQ(local.fileBytes("OUT"), c.file);
      EXPECT_EQ(local.count(Call::write), writes);
      EXPECT_EQ(local.count(Call::cut), 1);
      EXPECT_TRUE(local.openDescriptors().empty());

      // The same lines written as joins, of two parts and of three, cut at every third byte:
      // the same file from the same block writes, and the join's room given back after each.
      local.addFile("JOINED", std::string(3000, 'o'));
      openForOutput(3, name("JOINED"));
      const std::int32_t channelsOnly = textStore::used();
      std::size_t cut = 0;
      for (const std::string& line : c.lines) {
        cut = (cut + 3) % (line.size() + 1);
        const Text front(line.substr(0, cut));
        const Text back(line.substr(cut));
        const std::int32_t partsOnly = textStore::used();
        if (cut % 2 == 0) {
          writeLine(3, joinText(front, back));
        } else {
          writeLine(3, joinText(joinText(front, Text()), back));
        }
        EXPECT_EQ(textStore::used(), partsOnly);
      }
      EXPECT_EQ(textStore::used(), channelsOnly);
      closeChannel(3);
      EXPECT_EQ(local.fileBytes("JOINED"), c.file);
      EXPECT_EQ(local.count(Call::write), 2 * writes);
    }
  }
}

TEST_F(TextFileTest, OldContentIsCutAtTheFirstBlockNotBefore) {
  // Gathered, the first block is kept, but the cut is made where a call per block makes it.
  for (const bool perBlock : {true, false}) {
    SCOPED_TRACE(perBlock ? "a block per call" : "gathered");
    std::optional<BlockPerWriteCall> blockPerCall;
    if (perBlock) blockPerCall.emplace();
    const std::string old(2000, 'o');
    fake.addFile("OUT", old);
    openForOutput(1, name("OUT"));
    writeLine(1, Text(std::string(200, 'n')));
    EXPECT_EQ(fake.fileBytes("OUT"), old);  // nothing written yet
    writeLine(1, Text(std::string(400, 'm')));
    const std::string expected = std::string(200, 'n') + "\r\n" + std::string(400, 'm') + "\r\n";
    EXPECT_EQ(fake.fileBytes("OUT"), perBlock ? expected.substr(0, 512) : "");
    closeChannel(1);
    EXPECT_EQ(fake.fileBytes("OUT"), expected);
  }
}

TEST_F(TextFileTest, FailedCutNeverLeavesNewDataOverOldContent) {
  const std::string old(2000, 'o');
  fake.addFile("OUT", old);
  fake.failNth(Call::cut, 1, EIO);
  openForOutput(1, name("OUT"));
  // The first block write tries the cut, which fails: nothing is written over the old content.
  expectError(error::deviceIoError, [] { writeLine(1, Text(std::string(600, 'n'))); });
  EXPECT_EQ(fake.fileBytes("OUT"), old);
  // The close tries the cut again; done now, the file holds exactly the block that waited.
  closeChannel(1);
  EXPECT_EQ(fake.fileBytes("OUT"), std::string(512, 'n'));

  fake.addFile("AGAIN", old);
  fake.failNth(Call::cut, fake.count(Call::cut) + 1, EIO);
  fake.failNth(Call::cut, fake.count(Call::cut) + 2, EIO);
  openForOutput(1, name("AGAIN"));
  expectError(error::deviceIoError, [] { writeLine(1, Text(std::string(600, 'n'))); });
  expectError(error::deviceIoError, [] { closeChannel(1); });
  EXPECT_EQ(channelBoundTo(1), nullptr);
  EXPECT_EQ(fake.fileBytes("AGAIN"), old) << "old content whole, not mixed with the new";
}

TEST(TextFileRealTest, CloseCutsARealFile) {
  resetRunTimeRecords();
  const TempFolder folder;
  folder.write("OUT", std::string(5000, 'o'));
  folder.write("EMPTY", "old");
  openForOutput(1, name(folder.pathOf("OUT")));
  openForOutput(2, name(folder.pathOf("EMPTY")));
  writeLine(1, Text(std::string("new")));
  EXPECT_EQ(folder.read("OUT"), std::string(5000, 'o'));
  closeAll();
  EXPECT_EQ(folder.read("OUT"), "new\r\n");
  EXPECT_EQ(folder.read("EMPTY"), "");
  EXPECT_EQ(textStore::used(), 0);
}

TEST_F(TextFileTest, OpenChecksRunInTheirOrder) {
  fake.addFile("IN", "x");
  fake.addFile("A\\B", "x");
  openForInput(1, name("IN"));
  struct Case {
    const char* what;
    std::function<void()> open;
    std::optional<RunTimeError> expected;
  };
  const std::vector<Case> cases = {
      {"unknown mode code", [] { openFile(3, 2, name("IN"), -1); }, error::badFileMode},
      {"empty name before number", [] { openForInput(0, Text()); }, error::badFileNameOrNumber},
      {"bad byte before number", [] { openForInput(0, name("A*B")); }, error::badFileName},
      {"number before device", [] { openForInput(0, name("LPT1:")); }, error::badFileNameOrNumber},
      {"bound number before device", [] { openForInput(1, name("lpt1:")); },
       error::fileAlreadyOpen},
      {"device", [] { openForOutput(2, name("Com1:x")); }, error::deviceUnavailable},
      {"device word without colon", [] { openForInput(2, name("CONSX")); }, error::fileNotFound},
      {"drive prefix", [] { openForInput(2, name("C:IN")); }, error::deviceUnavailable},
      {"colon elsewhere", [] { openForInput(2, name("1:IN")); }, error::badFileName},
      {"control byte", [] { openForInput(2, name("I\x01N")); }, error::badFileName},
      {"vertical bar", [] { openForInput(2, name("I|N")); }, error::badFileName},
      {"question mark", [] { openForInput(2, name("I?")); }, error::badFileName},
      {"backslash is ordinary", [] { openForInput(2, name("A\\B")); }, {}},
      {"number above 255", [] { openForInput(256, name("IN")); }, error::badFileNameOrNumber},
      {"bound number", [] { openForInput(1, name("IN")); }, error::fileAlreadyOpen},
      {"mode code", [] { openFile(modeCodeOutput, 4, name("NEW"), -1); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf(c.open), c.expected);
  }
  EXPECT_NE(channelBoundTo(2), nullptr);
  EXPECT_TRUE(fake.exists("/board/NEW"));
  EXPECT_EQ(channelBoundTo(4)->fullPath, "/board/NEW");
}

TEST_F(TextFileTest, SameFileForOutputIsRefused) {
  const auto readAndClose = [] {
    openForInput(1, name("IN"));
    closeChannel(1);
  };
  // A new file takes the input's name, as a rename puts it there, and has a second name.
  const auto replaceInput = [this] {
    fake.removeFile("IN");
    fake.addFile("IN", "log\r\n");
    fake.addHardLink("NEW-HARD", "IN");
  };
  struct Case {
    const char* what;
    std::function<void()> first;
    std::function<void()> second;
    std::optional<RunTimeError> expected;
  };
  const std::vector<Case> cases = {
      {"output twice", [] { openForOutput(1, name("OUT")); }, [] { openForOutput(2, name("OUT")); },
       error::fileAlreadyOpen},
      {"output over input", [] { openForInput(1, name("IN")); },
       [] { openForOutput(2, name("IN")); }, error::fileAlreadyOpen},
      {"other spelling", [] { openForOutput(1, name("OUT")); },
       [] { openForOutput(2, name("./sub/../OUT")); }, error::fileAlreadyOpen},
      {"symbolic link", [] { openForInput(1, name("IN")); }, [] { openForOutput(2, name("LINK")); },
       error::fileAlreadyOpen},
      {"hard link", [] { openForInput(1, name("IN")); }, [] { openForOutput(2, name("HARD")); },
       error::fileAlreadyOpen},
      {"input closed, same name", readAndClose, [] { openForOutput(2, name("IN")); },
       error::fileAlreadyOpen},
      {"input closed, symbolic link", readAndClose, [] { openForOutput(2, name("LINK")); },
       error::fileAlreadyOpen},
      {"input closed, hard link", readAndClose, [] { openForOutput(2, name("HARD")); },
       error::fileAlreadyOpen},
      // The file read has been replaced by a rename: its name names another file now, which is
      // still what the run reads.
      {"input closed, replaced, name of the new file",
       [&] {
         readAndClose();
         replaceInput();
       },
       [] { openForOutput(2, name("NEW-HARD")); }, error::fileAlreadyOpen},
      {"input open, replaced, name of the new file",
       [&] {
         openForInput(1, name("IN"));
         replaceInput();
       },
       [] { openForOutput(2, name("NEW-HARD")); }, error::fileAlreadyOpen},
      // The name the input was given now leads elsewhere: the file it leads to is where the
      // run's data is now, as after a rename.
      {"input closed, its link now leads to the output",
       [&] {
         fake.addSymbolicLink("TO", "IN");
         openForInput(1, name("TO"));
         closeChannel(1);
         fake.removeFile("TO");
         fake.addSymbolicLink("TO", "OUT");
       },
       [] { openForOutput(2, name("OUT")); }, error::fileAlreadyOpen},
      {"input closed, replaced, name of the old file",
       [&] {
         readAndClose();
         replaceInput();
       },
       [] { openForOutput(2, name("HARD")); }, error::fileAlreadyOpen},
      {"input twice", [] { openForInput(1, name("IN")); }, [] { openForInput(2, name("IN")); }, {}},
      {"input over output",
       [] { openForOutput(1, name("OUT")); },
       [] { openForInput(2, name("OUT")); },
       {}},
      {"case differs",
       [] { openForOutput(1, name("OUT")); },
       [] { openForOutput(2, name("out")); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.addFile("IN", "log\r\n");
    fake.addFile("OUT", "");
    fake.addDirectory("sub");
    fake.addSymbolicLink("LINK", "/board/IN");
    fake.addHardLink("HARD", "IN");
    c.first();
    EXPECT_EQ(errorOf(c.second), c.expected);
    EXPECT_EQ(channelBoundTo(2) != nullptr, !c.expected.has_value());
    closeAll();
    EXPECT_EQ(fake.fileBytes("IN"), "log\r\n");
  }
}

TEST_F(TextFileTest, DeviceIsNeverReadButMayBeWritten) {
  fake.addDevice("/dev/zero", std::string(512, '\0'));
  fake.addSymbolicLink("LOG", "/dev/zero");
  for (const char* device : {"/dev/zero", "LOG"}) {
    SCOPED_TRACE(device);
    expectError(error::deviceUnavailable, [&] { openForInput(1, name(device)); });
    EXPECT_EQ(channelBoundTo(1), nullptr);
    EXPECT_TRUE(fake.openDescriptors().empty());
  }
  openForOutput(2, name("LOG"));
  writeLine(2, name("line"));
  closeChannel(2);
}

// An input and an output are reached under one rule: another user's link is followed only to
// that user's file, and nothing is made through it; the superuser's links lead anywhere.
TEST_F(TextFileTest, AnotherUsersLinkLeadsOnlyToTheirFile) {
  constexpr uid_t other = fakeUser + 1;
  struct Case {
    const char* what;
    uid_t linkOwner;
    uid_t fileOwner;
    bool fileExists;
    std::optional<RunTimeError> input;
    std::optional<RunTimeError> output;
  };
  const std::vector<Case> cases = {
      {"own link to own file", fakeUser, fakeUser, true, {}, {}},
      {"own link to their file", fakeUser, other, true, {}, {}},
      {"own link to no file", fakeUser, fakeUser, false, error::fileNotFound, {}},
      {"their link to their file", other, other, true, {}, {}},
      {"their link to my file", other, fakeUser, true, error::pathFileAccessError,
       error::pathFileAccessError},
      {"their link to no file", other, fakeUser, false, error::fileNotFound,
       error::pathFileAccessError},
      {"the superuser's link to my file", 0, fakeUser, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem local;
    const SystemOverride inForce(local);
    if (c.fileExists) {
      local.addFile("/home/FILE", "kept\r\n");
      local.setOwner("/home/FILE", c.fileOwner);
    } else {
      local.addDirectory("/home");
    }
    local.addSymbolicLink("LINK", "/home/FILE", c.linkOwner);
    EXPECT_EQ(errorOf([] { openForInput(1, name("LINK")); }), c.input);
    EXPECT_EQ(channelBoundTo(1) != nullptr, !c.input);
    if (!c.input) {
      EXPECT_EQ(field(1), "kept");
    }
    closeAll();
    EXPECT_EQ(errorOf([] { openForOutput(1, name("LINK")); }), c.output);
    EXPECT_EQ(channelBoundTo(1) != nullptr, !c.output);
    closeAll();
    if (c.output) {
      EXPECT_EQ(local.exists("/home/FILE"), c.fileExists) << "nothing is made through it";
      EXPECT_EQ(local.fileBytes("/home/FILE"), c.fileExists ? "kept\r\n" : "");
    } else {
      EXPECT_EQ(local.fileBytes("/home/FILE"), "");
    }
    EXPECT_TRUE(local.openDescriptors().empty());
  }
}

// One run per folder: an output open in a folder that another run holds is refused before
// anything is opened or made there; this run's own lock, taken at its first output there, is
// held to its end, and each folder is locked once.
TEST_F(TextFileTest, AnOutputInAFolderAnotherRunHoldsIsRefused) {
  fake.addFile("IN", "log\r\n");
  fake.addFile("KBD", "the other run's\r\n");
  fake.addDirectory("/elsewhere");
  fake.addSymbolicLink("AWAY", "/elsewhere/OUT");
  fake.foldersLockedElsewhere["/board"] = 4321;
  openForInput(1, name("IN"));
  closeChannel(1);
  EXPECT_TRUE(fake.heldFolderLocks().empty()) << "an input takes no lock";
  for (const char* output : {"KBD", "NEW"}) {
    SCOPED_TRACE(output);
    expectError(error::permissionDenied, [&] { openForOutput(2, name(output)); });
    EXPECT_EQ(channelBoundTo(2), nullptr);
  }
  EXPECT_EQ(otherRunProcessId(), 4321);
  EXPECT_FALSE(fake.exists("NEW")) << "nothing is made there";
  EXPECT_EQ(fake.fileBytes("KBD"), "the other run's\r\n");
  // The folder that holds the file is locked, wherever the name's links lead.
  openForOutput(2, name("AWAY"));
  openForOutput(3, name("/elsewhere/LIST"));
  closeAll();
  EXPECT_EQ(fake.heldFolderLocks(), std::set<std::string>{"/elsewhere"});
  resetRunTimeRecords();
  EXPECT_TRUE(fake.heldFolderLocks().empty());
  EXPECT_EQ(otherRunProcessId(), 0);
}

// A file whose name is replaced at every open of it cannot be opened as the file looked at:
// the walk gives up after a few walks, and the open is refused as the sharing violation it is.
TEST_F(TextFileTest, OutputReplacedAtEveryOpenIsRefusedWithPermissionDenied) {
  fake.addFile("OUT", "old\r\n");
  fake.onFileOpen = [this](const std::string& path) {
    if (path != "/board/OUT") return;
    fake.removeFile("OUT");
    fake.addFile("OUT", "replaced\r\n");
  };
  expectError(error::permissionDenied, [] { openForOutput(1, name("OUT")); });
  fake.onFileOpen = nullptr;
  EXPECT_EQ(fake.fileBytes("OUT"), "replaced\r\n");
}

TEST_F(TextFileTest, ChannelTakesItsRoomAndGivesItBack) {
  fake.addFile("IN", "x");
  openForInput(1, name("IN"));
  EXPECT_EQ(textStore::used(), 554);  // (541 + 9 for "/board/IN") + 4
  closeChannel(1);
  closeChannel(1);  // a second close of the number does nothing
  closeChannel(0);
  EXPECT_EQ(textStore::used(), 0);
  ASSERT_TRUE(textStore::tryCharge(textStore::freeRoom() - 10));
  expectError(error::outOfMemory, [] { openForInput(1, name("IN")); });
  EXPECT_EQ(channelBoundTo(1), nullptr);
  resetRunTimeRecords();
}

TEST_F(TextFileTest, ChannelModeAndNumberAreChecked) {
  fake.addFile("IN", "x,y");
  openForInput(1, name("IN"));
  openForOutput(2, name("OUT"));
  expectError(error::badFileMode, [] { atEnd(2); });
  expectError(error::badFileMode, [] { writeLine(1, Text()); });
  expectError(error::badFileMode, [] { writeLine(1, joinText(name("a"), name("b"))); });
  const auto expectUnbound = [](int number) {
    SCOPED_TRACE(number);
    expectError(error::badFileNameOrNumber, [number] { atEnd(number); });
    expectError(error::badFileNameOrNumber, [number] { field(number); });
    expectError(error::badFileNameOrNumber, [number] { writeLine(number, Text()); });
    expectError(error::badFileNameOrNumber,
                [number] { writeLine(number, joinText(Text(), Text())); });
  };
  for (const int number : {0, 3, 256, -1}) expectUnbound(number);
  // Numbers bound and used, then closed with data still to read and room in the block: nothing
  // of their channels is looked at any more.
  EXPECT_EQ(readField(1).bytes(), "x");
  writeLine(2, name("y"));
  // A channel open for writing has no data to read, whatever its block holds: here, after a
  // block was written, the rest of an old line (six bytes and CR LF) just behind the cursor.
  const Text sixteen = name(std::string(16, 'a'));
  for (int line = 0; line < 30; ++line) writeLine(2, sixteen);
  ASSERT_EQ(channelBoundTo(2)->cursor, 31);
  ASSERT_EQ(std::string(channelBoundTo(2)->buffer.data() + 31, 8), "aaaaaa\r\n");
  expectError(error::inputPastEndOfFile, [] { field(2); });
  expectError(error::badFileMode, [] { atEnd(2); });
  closeChannel(1);
  closeChannel(2);
  for (const int number : {1, 2}) expectUnbound(number);
}

// The errno of a refusal and the run-time error it gives in each kind of call.
struct ErrnoCase {
  int error;
  RunTimeError openInput;
  RunTimeError openOutput;
  RunTimeError read;
  RunTimeError write;
  RunTimeError close;
};

TEST_F(TextFileTest, SystemRefusalsMapToRunTimeErrors) {
  const std::vector<ErrnoCase> cases = {
      {ENOENT, 53, 76, 75, 75, 75},    {ENOTDIR, 76, 76, 75, 75, 75},
      {EACCES, 75, 75, 75, 75, 75},    {EPERM, 75, 75, 75, 75, 75},
      {EISDIR, 75, 75, 75, 75, 75},    {ETXTBSY, 70, 70, 70, 70, 70},
      {EBUSY, 70, 70, 70, 70, 70},     {EAGAIN, 70, 70, 70, 70, 70},
      {EROFS, 53, 70, 70, 70, 70},     {EMFILE, 53, 67, 75, 75, 75},
      {ENFILE, 53, 67, 75, 75, 75},    {ENOSPC, 53, 67, 61, 61, 61},
      {EDQUOT, 53, 67, 61, 61, 61},    {EIO, 57, 57, 57, 57, 57},
      {ENXIO, 68, 68, 68, 68, 68},     {ENODEV, 68, 68, 68, 68, 68},
      {ENOMEDIUM, 71, 71, 71, 71, 71}, {EMEDIUMTYPE, 72, 72, 72, 72, 72},
      {EINVAL, 53, 67, 75, 75, 75},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(c.error);
    FakeSystem local;
    const SystemOverride inForce(local);
    local.addFile("IN", "abc\r\n");
    local.failNth(Call::open, 1, c.error);
    local.failNth(Call::open, 2, c.error);
    expectError(c.openInput, [] { openForInput(1, name("IN")); });
    expectError(c.openOutput, [] { openForOutput(1, name("OUT")); });
    EXPECT_EQ(channelBoundTo(1), nullptr);

    local.failNth(Call::read, 1, c.error);
    openForInput(1, name("IN"));
    expectError(c.read, [] { field(1); });
    EXPECT_NE(channelBoundTo(1), nullptr);  // a failed read leaves the channel as it was
    closeChannel(1);

    local.failNth(Call::write, 1, c.error);
    openForOutput(2, name("OUT"));
    writeLine(2, Text(std::string("x")));
    expectError(c.write, [] { closeChannel(2); });
    EXPECT_EQ(channelBoundTo(2), nullptr);

    local.failNth(Call::close, 3, c.error);
    openForOutput(3, name("OUT"));
    expectError(c.close, [] { closeChannel(3); });
    EXPECT_EQ(channelBoundTo(3), nullptr);

    EXPECT_TRUE(local.openDescriptors().empty());
    EXPECT_FALSE(local.closedTwice());
    EXPECT_EQ(textStore::used(), 0);
  }
}

TEST_F(TextFileTest, ShortWriteReleasesTheChannelWithDiskFull) {
  const BlockPerWriteCall blockPerCall;  // the short write is the n-th call's
  struct Case {
    const char* what;
    std::size_t lineLength;
    int lines;
    std::size_t accepted;
    bool failsAtClose;
  };
  const std::vector<Case> cases = {
      {"first block", 98, 6, 100, false},
      {"nothing accepted", 98, 6, 0, false},
      {"the rest at close", 8, 1, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.addFile("OUT", std::string(1000, 'o'));
    fake.shortWriteNth(fake.count(Call::write) + 1, c.accepted);
    openForOutput(1, name("OUT"));
    std::string written;
    std::optional<RunTimeError> raised;
    for (int i = 0; i < c.lines && !raised; ++i) {
      const std::string line(c.lineLength, static_cast<char>('a' + i));
      raised = errorOf([&] { writeLine(1, Text(line)); });
      written += line + "\r\n";
    }
    if (c.failsAtClose) {
      EXPECT_FALSE(raised);
      raised = errorOf([] { closeChannel(1); });
    }
    EXPECT_EQ(raised, std::optional<RunTimeError>(error::diskFull));
    EXPECT_EQ(channelBoundTo(1), nullptr);
    EXPECT_EQ(fake.fileBytes("OUT"), written.substr(0, c.accepted));
    EXPECT_EQ(textStore::used(), 0);
    openForOutput(1, name("OUT"));  // the number is free again
    closeChannel(1);
  }
}

TEST_F(TextFileTest, CloseAllLeavesTheRestBoundWhenOneCloseFails) {
  for (const int number : {1, 2, 3}) {
    openForOutput(number, name("F" + std::to_string(number)));
    writeLine(number, Text(std::string("line")));
  }
  fake.failNth(Call::close, 2, EIO);
  expectError(error::deviceIoError, [] { closeAll(); });
  EXPECT_EQ(channelBoundTo(1), nullptr);
  EXPECT_EQ(channelBoundTo(2), nullptr);
  EXPECT_NE(channelBoundTo(3), nullptr);
  closeAll();
  for (const char* file : {"F1", "F2", "F3"}) EXPECT_EQ(fake.fileBytes(file), "line\r\n");
}

TEST(TextFileRealTest, RealRefusals) {
  resetRunTimeRecords();
  const TempFolder folder;
  folder.write("FILE", "x");
  ASSERT_EQ(::mkdir(folder.pathOf("DIR").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(folder.pathOf("FIFO").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", folder.pathOf("ZERO").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", folder.pathOf("NULL").c_str()), 0);
  ASSERT_EQ(::symlink("LOOP", folder.pathOf("LOOP").c_str()), 0);
  ASSERT_EQ(::symlink("DIR/MADE", folder.pathOf("DANGLING").c_str()), 0);
  ASSERT_EQ(::symlink("DIR", folder.pathOf("TO-DIR").c_str()), 0);
  struct Case {
    const char* what;
    bool output;
    std::string path;
    std::optional<RunTimeError> expected;
  };
  const std::vector<Case> cases = {
      {"missing file", false, "MISSING", error::fileNotFound},
      {"missing folder, input", false, "NODIR/FILE", error::pathNotFound},
      {"missing folder, output", true, "NODIR/FILE", error::pathNotFound},
      {"through a file", false, "FILE/X", error::pathNotFound},
      {"folder for input", false, "DIR", error::pathFileAccessError},
      {"folder for output", true, "DIR", error::pathFileAccessError},
      {"FIFO that no one reads", true, "FIFO", error::deviceUnavailable},
      {"device for input", false, "ZERO", error::deviceUnavailable},
      {"device for output", true, "NULL", {}},
      {"link to itself, output", true, "LOOP", error::tooManyFiles},
      {"link to a file not there yet, output", true, "DANGLING", {}},
      {"through a link to a folder and back, output", true, "TO-DIR/../TO-DIR/OTHER", {}},
      {"name ending in a slash, output", true, "TO-DIR/", error::pathFileAccessError},
      {"new file", true, "NEW", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Text fileName = name(folder.pathOf(c.path));
    EXPECT_EQ(errorOf([&] { c.output ? openForOutput(1, fileName) : openForInput(1, fileName); }),
              c.expected);
    closeAll();
  }
  EXPECT_TRUE(folder.exists("NEW"));
  EXPECT_TRUE(folder.exists("DIR/MADE"));
  EXPECT_TRUE(folder.exists("DIR/OTHER"));
  EXPECT_EQ(textStore::used(), 0);
}

// Makes the open folder the current one for its lifetime.
class InFolder {
 public:
  explicit InFolder(int folder) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = ::fchdir(folder) == 0;
  }
  ~InFolder() {
    if (entered_) {
      EXPECT_EQ(::fchdir(previous_), 0);
    }
    ::close(previous_);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool entered() const { return entered_; }

 private:
  int previous_;
  bool entered_ = false;
};

// Every name of one file gives one full path, and the name is opened as given, in a folder whose
// absolute path is longer than the system takes whole.
TEST(TextFileRealTest, FullPathsBeyondTheLongestWholePath) {
  resetRunTimeRecords();
  const TempFolder top;
  const DeepFolder deep(top, PATH_MAX + 100);
  deep.write("F", "x\r\n");
  ASSERT_EQ(::mkdirat(deep.descriptor(), "sub", 0755), 0);
  ASSERT_EQ(::symlinkat("F", deep.descriptor(), "LINK"), 0);
  ASSERT_EQ(::symlinkat("../LINK", deep.descriptor(), "sub/UP"), 0);
  const InFolder inside(deep.descriptor());
  ASSERT_TRUE(inside.entered());
  const std::string file = deep.path() + "/F";
  struct Case {
    std::string name;
    bool output;
    std::string fullPath;
  };
  const std::vector<Case> cases = {
      {"F", false, file},
      {"./sub/../F", false, file},
      {"LINK", false, file},
      {"sub/UP", false, file},
      {"sub/NEW", true, deep.path() + "/sub/NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Text fileName = name(c.name);
    EXPECT_EQ(errorOf([&] { c.output ? openForOutput(1, fileName) : openForInput(1, fileName); }),
              std::nullopt);
    ASSERT_NE(channelBoundTo(1), nullptr);
    EXPECT_EQ(channelBoundTo(1)->fullPath, c.fullPath);
    EXPECT_EQ(textStore::used(), channelRoom(c.fullPath.size()));
    closeAll();
  }
  openForInput(1, name("F"));
  EXPECT_EQ(errorOf([] { openForOutput(2, name("sub/UP")); }), error::fileAlreadyOpen);
  closeAll();
  EXPECT_EQ(deep.read("F"), "x\r\n");
  EXPECT_EQ(textStore::used(), 0);
}

// ---- Gathered writes: a regular file's full blocks written many to a call ----

// The stop a statement ends with, its location included, or nothing.
std::optional<ErrorStop> stopOf(const std::function<void()>& statement) {
  try {
    statement();
  } catch (const ErrorStop& stop) {
    return stop;
  }
  return std::nullopt;
}

// Lines of a block each, each written by a statement of its own: block n is written by line n+1's
// statement, when that line finds the block full.
constexpr int gatheredLines = 6;
std::string blockLine(int n) {
  return std::string(510, static_cast<char>('a' + n));
}
CallSite lineSite(int n) {
  return CallSite{"gathered_lines.cpp", static_cast<unsigned>(100 + n)};
}

// A failure met in a gathered block, whatever act writes the blocks, is the one a call per block
// meets at the statement that filled the block: the same error at the same location, the file
// holding the same bytes, and nothing of the act done. The acts: the next block's gathered call
// being made (here: the close), an open, the console's and the command's write of what is held,
// and the end's closing of every file.
TEST_F(TextFileTest, GatheredBlockFailsAtItsStatementWhateverActWritesIt) {
  struct Failure {
    const char* what;
    std::size_t offset;  // in block 3 (from 1), at which writes stop
    int error;
  };
  const std::vector<Failure> failures = {
      {"short by one byte", 2 * 512 + 511, 0},
      {"short to zero", 2 * 512, 0},
      {"ENOSPC", 2 * 512, ENOSPC},
      {"EIO", 2 * 512, EIO},
  };
  struct Act {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Act> acts = {
      {"close", [] { closeChannel(1); }},
      {"open", [] { openForInput(2, name("IN")); }},
      {"held output written", [] { writeHeldOutput(); }},
      {"printed line", [] { printLine(name("SHOWN")); }},
      {"command", [] { runCommand(name("QSORT KBD")); }},
      {"every file closed", [] { closeAll(); }},
  };
  for (const Failure& failure : failures) {
    // A call per block: the failure stops the statement whose line found block 3 full.
    std::optional<ErrorStop> expected;
    std::string expectedFile;
    {
      const BlockPerWriteCall blockPerCall;
      fake.addFile("OUT", std::string(4000, 'o'));
      fake.failWritesFrom("OUT", failure.offset, failure.error);
      openForOutput(1, name("OUT"));
      for (int n = 0; n < gatheredLines && !expected; ++n) {
        expected = stopOf([n] { writeLine(1, Text(blockLine(n)), lineSite(n)); });
      }
      expectedFile = fake.fileBytes("OUT");
      closeEverything();
    }
    ASSERT_TRUE(expected) << failure.what;
    EXPECT_EQ(expected->location, locationOf(lineSite(3)));
    for (const Act& act : acts) {
      SCOPED_TRACE(std::string(failure.what) + ", " + act.what);
      resetRunTimeRecords();
      initConsoleInMemory(ConsoleSetup{.outputRedirected = true});
      fake.standardOutput.clear();
      fake.addFile("IN", "in\r\n");
      fake.addFile("OUT", std::string(4000, 'o'));
      fake.failWritesFrom("OUT", failure.offset, failure.error);
      openForOutput(1, name("OUT"));
      for (int n = 0; n < gatheredLines; ++n) {
        ASSERT_EQ(stopOf([n] { writeLine(1, Text(blockLine(n)), lineSite(n)); }), std::nullopt);
      }
      const std::optional<ErrorStop> stop = stopOf(act.run);
      ASSERT_TRUE(stop);
      EXPECT_EQ(stop->code, expected->code);
      EXPECT_EQ(stop->location, expected->location);
      EXPECT_EQ(fake.fileBytes("OUT"), expectedFile);
      EXPECT_EQ(channelBoundTo(2), nullptr) << "the open was not made";
      EXPECT_EQ(fake.standardOutput, "") << "nothing printed";
      EXPECT_EQ(fake.count(Call::spawn), 0) << "no command started";
      // What a call per block leaves bound it leaves with nothing waiting: closing it writes no
      // more.
      closeEverything();
      EXPECT_EQ(fake.fileBytes("OUT"), expectedFile);
    }
  }
}

// The blocks gathered when another statement stops the run are written first, and a failure
// among them is what the report names: in a run with a call per block that statement was never
// reached.
TEST(TextFileGatheredStopTest, ErrorStopWritesTheGatheredBlocksFirst) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a gathered block fails" : "the gathered blocks are written");
    FakeSystem system;
    system.standardOutput.clear();
    system.addFile("/board/OUT", "");
    if (failing) system.failWritesFrom("/board/OUT", 512, ENOSPC);
    {
      const SystemOverride inForce(system);
      EXPECT_EQ(startProgram([] {
                  openForOutput(1, name("OUT"));
                  for (int n = 0; n < gatheredLines; ++n) {
                    writeLine(1, Text(blockLine(n)), lineSite(n));
                  }
                  raiseForStatement(CallSite{"other.cpp", 7}, error::outOfStringSpace);
                }),
                0);
    }
    const CodeLocation location =
        failing ? locationOf(lineSite(2)) : locationOf(CallSite{"other.cpp", 7});
    char address[16];
    std::snprintf(address, sizeof address, "%04X:%04X", location.segment, location.offset);
    EXPECT_NE(
        system.standardOutput.find(std::string(failing ? "Disk full" : "Out of string space") +
                                   " in module KB-UD    at address " + address),
        std::string::npos)
        << system.standardOutput;
    std::string written;
    for (int n = 0; n < gatheredLines; ++n) written += blockLine(n) + "\r\n";
    EXPECT_EQ(system.fileBytes("/board/OUT"), failing ? written.substr(0, 512) : written);
  }
}

}  // namespace
}  // namespace kb
