#include "runtime/files/line_end_look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/files/text_file.h"
#include "runtime/program/run_time_records.h"
#include "testing/fake_system.h"

namespace kb {
namespace {

// Reads the file `name` on channel `number` to its end and closes it.
void readToTheEnd(int number, const std::string& name) {
  openForInput(number, Text::constant(name));
  TextChannel& channel = *channelBoundTo(number);
  while (readByte(channel) != endOfData) {
  }
  closeChannel(number);
}

struct LookCase {
  const char* what;
  std::string bytes;
  bool blockPerCall;  // read as a FIFO is, a block per read call
  bool lfAlone;
};

// Whether the first line end is an LF with no CR right before it, however the bytes come.
TEST(LineEndLook, FirstLineEndOfAFile) {
  const std::vector<LookCase> cases{
      {"CR LF", "a\r\nb\n", false, false},
      {"LF", "a,b\nc\r\n", false, true},
      {"an LF first", "\nx\r\n", false, true},
      {"CR alone is no line end of another system", "a\rb\r", false, false},
      {"no line end", "abc", false, false},
      {"empty", "", false, false},
      {"the first LF beyond the first read call", std::string(200000, 'x') + "\n", false, true},
      {"CR LF split over two calls", std::string(511, 'x') + "\r\n", true, false},
      {"LF beginning the second call", std::string(511, 'x') + "y\n", true, true},
      {"LF beginning the second call, a block of CRs before", std::string(511, '\r') + "\n", true,
       false},
      {"LF within the first call, read a block per call", "ab\ncd\r\n", true, true},
  };
  for (const LookCase& c : cases) {
    resetRunTimeRecords();
    FakeSystem fake;
    const SystemOverride inForce(fake);
    fake.addFile("LOG", c.bytes);
    if (c.blockPerCall) fake.describeAsFifo("LOG");
    readToTheEnd(1, "LOG");
    EXPECT_EQ(fileWithLfLineEnds(), c.lfAlone ? "LOG" : "") << c.what;
  }
  resetRunTimeRecords();
}

// The first file found is the one named, by the name the run opened it with; a file opened but
// not read is not looked at.
TEST(LineEndLook, FirstFileFoundByItsGivenName) {
  struct Case {
    const char* what;
    std::vector<std::string> read;
    std::string named;
  };
  const std::vector<Case> cases{
      {"a later file", {"CRLF", "LF"}, "LF"},
      {"the first of two", {"LF", "OTHER-LF"}, "LF"},
      {"a link's own name", {"LINK"}, "LINK"},
      {"the same file again", {"CRLF", "CRLF"}, ""},
  };
  for (const Case& c : cases) {
    resetRunTimeRecords();
    FakeSystem fake;
    const SystemOverride inForce(fake);
    fake.addFile("CRLF", "a\r\n");
    fake.addFile("LF", "a\n");
    fake.addFile("OTHER-LF", "b\n");
    fake.addSymbolicLink("LINK", "LF");
    fake.addFile("UNREAD-LF", "c\n");
    openForInput(3, Text::constant("UNREAD-LF"));
    int number = 1;
    for (const std::string& name : c.read) readToTheEnd(number++, name);
    EXPECT_EQ(fileWithLfLineEnds(), c.named) << c.what;
    closeAll();
  }
  resetRunTimeRecords();
}

}  // namespace
}  // namespace kb
