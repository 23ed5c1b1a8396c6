/*
 * Drives the extraction pass over callers logs held as strings and compares the transfer file it
 * writes, byte for byte, with the expected records. Each test hands a log to the fixture, which
 * runs the pass on files in a temporary folder and gives back the output together with the error
 * that stopped the run, if one did. The run-time records outlive a single run, so they are reset
 * before each one.
 */
#include "lister/extraction_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lister/pass_files_test.h"
#include "runtime/program/run_time_records.h"

namespace kb {
namespace {

using testing_support::PassRun;
using testing_support::visible;

// GoogleTest builds a new fixture for each test, so tests do not share a folder, but the cases
// looped over inside one test do.
class ExtractionPassTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunTimeRecords(); }

  // Binds the pass to the same two file numbers it uses itself, the log as input and the transfer
  // file as output.
  PassRun extract(const std::string& log) {
    return testing_support::runPassOnFiles(folder_, log, callersLogInput, transferFileOutput,
                                           runExtractionPass);
  }

 private:
  TempFolder folder_;
};

TEST_F(ExtractionPassTest, WritesOneRecordPerTransferOfAnOrdinaryLog) {
  const std::string log =
      "*******************************************************************************\r\n"
      "CALLER #4812  Node 1  12-14-26\r\n"
      "JOHN SMITH called at 10:02 from TOLEDO OH at 9600 baud\r\n"
      "   Viewed bulletin 3\r\n"
      "   Downloaded C:\\FILES\\X.ZIP at 10:05\r\n"
      "   Uploaded C:\\UPLOADS\\Y.ARC at 10:09\r\n"
      "   Logged off at 10:10\r\n"
      "*******************************************************************************\r\n"
      "CALLER #4813  Node 1  12-14-26\r\n"
      "AMY called at 11:00 from MACON GA at 14400 baud\r\n"
      "   Downloaded D:\\UTIL\\A.TXT at 11:01\r\n"
      "   Logged off at 11:02\r\n";
  const PassRun run = extract(log);
  EXPECT_FALSE(run.stopped);
  // Both cuts keep the blank that starts the text searched for: " called" is found at position 11
  // of the name field, so the name is "JOHN SMITH " with its blank. The separator adds the second
  // blank, and the cut at " at" leaves the one that ends the record.
  EXPECT_EQ(visible(run.output), visible("JOHN SMITH  Downloaded C:\\FILES\\X.ZIP \r\n"
                                         "JOHN SMITH  Uploaded C:\\UPLOADS\\Y.ARC \r\n"
                                         "AMY  Downloaded D:\\UTIL\\A.TXT \r\n"));
}

TEST_F(ExtractionPassTest, EdgeCasesOfTheLog) {
  struct Case {
    const char* what;
    std::string log, records;
  };
  // A search that finds nothing gives position 0, and a cut at 0 leaves empty text. That is why a
  // name field without " called" gives a record starting with one blank, and a transfer without "
  // at" gives just "JO  ". With both keywords, the upload step writes its record into the current
  // field, the download test then matches that record, and its missing " at" yields the second,
  // bare "JO  ".
  const std::vector<Case> cases{
      {"empty log", "", ""},
      {"Ctrl-Z first",
       "\x1a"
       "Downloaded A.ZIP at 9:00\r\n",
       ""},
      {"transfer before any header", "Downloaded A.ZIP at 9:00\r\n", " Downloaded A.ZIP \r\n"},
      {"leading blanks and tabs never reach a record", "\t  Uploaded B.ZIP at 9:00  \r\n",
       " Uploaded B.ZIP \r\n"},
      {"name field without called", "CALLER #1\r\nJOHN SMITH from TOLEDO\r\nDownloaded A at 1\r\n",
       " Downloaded A \r\n"},
      {"header with a comma: its rest is the name field",
       "CALLER #1, Node 1\r\nBOB called at 9:00\r\nDownloaded A at 1\r\n", " Downloaded A \r\n"},
      {"header whose rest holds the name", "CALLER #1,JO called at 9:00\r\nDownloaded A at 1\r\n",
       "JO  Downloaded A \r\n"},
      {"comma between keyword and at",
       "CALLER\r\nJO called at 1\r\nDownloaded A.ZIP, 5 at 10:05\r\n", "JO  \r\n"},
      {"no at", "CALLER\r\nJO called at 1\r\nUploaded B.ZIP\r\n", "JO  \r\n"},
      {"both keywords: the upload record is tested again",
       "CALLER\r\nJO called at 1\r\nUploaded X Downloaded Y at 2\r\n",
       "JO  Uploaded X Downloaded Y \r\nJO  \r\n"},
      {"a header holding a keyword is never written",
       "CALLER Downloaded A at 1\r\nJO called at 1\r\n", ""},
      {"the caller name is tested in place of the header",
       "CALLER Downloaded A at 1\r\nUploaded called at 1\r\n", "Uploaded  \r\n"},
      {"case matters",
       "caller\r\nJO called at 1\r\ndownloaded A at 1\r\nDOWNLOADED B at 2\r\nuploaded C at 3\r\n"
       "CALLER\r\nJO called at 1\r\nDownloaded D AT 4\r\n",
       "JO  \r\n"},
      {"at inside a file name", "CALLER\r\nJO called at 1\r\nDownloaded my atlas.zip at 3\r\n",
       "JO  Downloaded my \r\n"},
      {"a new header replaces the name",
       "CALLER\r\nJO called at 1\r\nCALLER\r\nAL called at 2\r\nUploaded Z at 3\r\n",
       "AL  Uploaded Z \r\n"},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not once per case, so the loop has to reset for itself.
    resetRunTimeRecords();
    const PassRun run = extract(c.log);
    EXPECT_FALSE(run.stopped) << c.what;
    EXPECT_EQ(visible(run.output), visible(c.records)) << c.what;
  }
}

TEST_F(ExtractionPassTest, StopsWithTheErrorOfTheFailingRead) {
  struct Case {
    const char* what;
    std::string log;
    RunTimeError code;
    std::string records;  // written before the stop
  };
  // The end test runs only before the first read of a round. The name field after a header is read
  // without one, and blanks at the end still count as data until the read skips them and finds no
  // field. Both therefore stop with an error instead of ending the loop.
  const std::vector<Case> cases{
      {"header as the last field", "Downloaded A at 1\r\nCALLER #1\r\n", error::inputPastEndOfFile,
       " Downloaded A \r\n"},
      {"header followed only by blanks", "CALLER #1\r\n    ", error::inputPastEndOfFile, ""},
      {"blanks without a line end", "Downloaded A at 1\r\n   ", error::inputPastEndOfFile,
       " Downloaded A \r\n"},
      {"one field too long for the store", std::string(30000, 'x') + "\r\n",
       error::outOfStringSpace, ""},
  };
  for (const Case& c : cases) {
    resetRunTimeRecords();
    const PassRun run = extract(c.log);
    // A run that finishes leaves this empty, which compares unequal to any code, so a missing stop
    // fails here too.
    EXPECT_EQ(run.stopped, c.code) << c.what;
    // Records written before the failing read must still be in the file.
    EXPECT_EQ(visible(run.output), visible(c.records)) << c.what;
  }
}

// Every field used to stay in its slot until the index came round again, so a few hundred
// ordinary lines filled the store; the table now holds the current field only.
TEST_F(ExtractionPassTest, ALongLogOfOrdinaryLinesRunsThrough) {
  // Pads with dots to 78 bytes, so that with CR LF every line is exactly 80.
  const auto line80 = [](std::string text) {
    text.resize(78, '.');
    return text + "\r\n";
  };
  std::string log;
  std::string records;
  for (int line = 0; line < 5000; ++line) {
    const std::string number = std::to_string(line);
    const std::string name = "JOHN" + std::to_string(line / 10);
    switch (line % 10) {
      case 0:
        log += line80("CALLER #" + number + "  Node 1  12-14-26 ");
        break;
      case 1:
        log += line80(name + " called at 10:02 from TOLEDO OH ");
        break;
      case 2:
      case 5:
        log += line80("   Downloaded C:\\FILES\\F" + number + ".ZIP at 10:05 ");
        records += name + "  Downloaded C:\\FILES\\F" + number + ".ZIP \r\n";
        break;
      default:
        log += line80("   Read 19 messages and left a comment for the sysop ");
        break;
    }
  }
  ASSERT_EQ(log.size(), 5000u * 80u);
  const PassRun run = extract(log);
  EXPECT_FALSE(run.stopped) << "stopped with " << run.stopped.value_or(0);
  EXPECT_EQ(run.output, records);
}

}  // namespace
}  // namespace kb
