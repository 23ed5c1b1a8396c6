#include "lister/listing_pass.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lister/pass_files_test.h"
#include "runtime/errors/errors.h"
#include "runtime/program/run_time_records.h"

namespace kb {
namespace {

using testing_support::PassRun;
using testing_support::visible;

const std::string bannerBytes = "          Kingbird Upload and Download Lister   \r\n";
const std::string separator = std::string(80, '*') + "\r\n";

std::string heading(const std::string& name) {
  return separator + name + "\r\n";
}
std::string download(const std::string& file) {
  return "              Downloaded " + file + "\r\n";
}
std::string upload(const std::string& file) {
  return "                Uploaded " + file + "\r\n";
}

class ListingPassTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRunTimeRecords(); }

  // As the run sequence does: the last printed name set at start, the slot index set to 1, the
  // banner written first.
  PassRun list(const std::string& records) {
    return testing_support::runPassOnFiles(folder_, records, transferFileInput, transferListOutput,
                                           runListingPass, [](WorkingValues& values) {
                                             assign(values.lastPrintedName, Text::constant("DUMP"));
                                             values.slotIndex = 1;
                                             writeLine(transferListOutput, bannerLine());
                                           });
  }

 private:
  TempFolder folder_;
};

TEST_F(ListingPassTest, TheBannerIsFortyEightBytes) {
  EXPECT_EQ(bannerLine().size(), 48u);
  EXPECT_EQ(std::string(bannerLine().bytes()) + "\r\n", bannerBytes);
}

TEST_F(ListingPassTest, ListsTransferRecords) {
  struct Case {
    const char* what;
    std::string records, list;  // the list after its banner line
  };
  const std::vector<Case> cases{
      {"no data", "", ""},
      {"sorted records grouped by caller",
       "AMY  Downloaded D:\\UTIL\\A.TXT \r\n"
       "JOHN SMITH  Downloaded C:\\FILES\\X.ZIP \r\n"
       "JOHN SMITH  Uploaded C:\\UP\\Y.ARC \r\n",
       heading("AMY") + download("A.TXT") + heading("JOHN SMITH") + download("X.ZIP") +
           upload("Y.ARC")},
      {"unsorted records: a new heading each time the name changes back",
       "A  Downloaded X \r\nB  Downloaded Y \r\nA  Uploaded Z \r\n",
       heading("A") + download("X") + heading("B") + download("Y") + heading("A") + upload("Z")},
      {"a first caller named DUMP still gets a heading",
       "DUMP  Downloaded A \r\nDUMP  Uploaded B \r\n",
       heading("DUMP") + download("A") + upload("B")},
      {"path stripping",
       "X  Downloaded C:\\A\\B\\C.ZIP \r\nX  Downloaded C:\\DIR\\ \r\nX  Downloaded a/b/c.zip \r\n"
       "X  Uploaded C:FOO.ZIP \r\nX  Uploaded \\LEAD.TXT \r\n",
       heading("X") + download("C.ZIP") + download("") + download("a/b/c.zip") +
           upload("C:FOO.ZIP") + upload("LEAD.TXT")},
      {"records without a keyword write nothing", "JO  \r\n\r\n \r\nJO  downloaded A \r\n", ""},
      {"a one-byte name", "J  Downloaded A \r\n", heading("J") + download("A")},
      {"keyword at position 3: empty name", "X Downloaded A \r\n", heading("") + download("A")},
      {"empty caller name: keyword at position 1", " Downloaded X.ZIP \r\n",
       heading("") + download("X.ZIP")},
      {"keyword at position 2", "X Y  Uploaded Z \r\nXUploaded Z \r\n",
       heading("X Y") + upload("Z") + heading("") + upload("Z")},
      {"keyword ending the record: empty file name", "JO  Downloaded \r\nJO  DownloadedX \r\n",
       heading("JO") + download("") + download("")},
      {"the keyword after two blanks decides, not the first one",
       "Uploaded Joe  Downloaded X.ZIP \r\nAMY  Uploaded D:\\IN\\Downloaded.TXT \r\n",
       heading("Uploaded Joe") + download("X.ZIP") + heading("AMY") + upload("Downloaded.TXT")},
      {"a file name holding the other keyword is listed once",
       "JO  Downloaded C:\\Uploaded.ZIP \r\nJO  Downloaded Uploaded \r\n",
       heading("JO") + download("Uploaded.ZIP") + download("Uploaded")},
      {"without two blanks the first keyword decides",
       "X Uploaded Downloaded \r\nX Downloaded Uploaded \r\n",
       heading("") + upload("Downloaded") + download("Uploaded")},
      {"a record with a comma comes back as two fields", "JO  Downloaded A,B Uploaded C \r\n",
       heading("JO") + download("A") + heading("") + upload("C")},
      {"blanks around the name are not part of it", "JO   Downloaded A \r\nJO  Uploaded B\r\n",
       heading("JO") + download("A") + upload("B")},
  };
  for (const Case& c : cases) {
    resetRunTimeRecords();
    const PassRun run = list(c.records);
    EXPECT_FALSE(run.stopped) << c.what << ": stopped with " << run.stopped.value_or(0);
    EXPECT_EQ(visible(run.output), visible(bannerBytes + c.list)) << c.what;
  }
}

// The slot index runs past the table's last slot on a transfer file of more than a thousand
// records; the listing goes on and every record is listed.
TEST_F(ListingPassTest, ATransferFileOfThousandsOfRecordsIsListedWhole) {
  std::string records;
  std::string expected = bannerBytes + heading("JO");
  for (int record = 0; record < 2500; ++record) {
    const std::string file = "F" + std::to_string(record) + ".ZIP";
    records += "JO  Downloaded C:\\FILES\\LONG\\PATH\\" + file + " \r\n";
    expected += download(file);
  }
  const PassRun run = list(records);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.output, expected);
}

// The caller name is cut from its record by a chain of three operations in one statement. Each
// result gives its room back once the next operation has used it, so the chain holds at most two
// results beside the record; a name of 16,000 bytes, for which three results beside the record
// do not fit, is listed. Above the room the rules leave, the store still runs out.
TEST_F(ListingPassTest, ALongCallerNameNeedsRoomForTwoResultsOfItsChainOnly) {
  struct Case {
    std::size_t nameLength;
    std::optional<RunTimeError> stopped;
  };
  for (const Case& c : std::vector<Case>{{16000, std::nullopt}, {19000, error::outOfStringSpace}}) {
    resetRunTimeRecords();
    const std::string name(c.nameLength, 'N');
    const PassRun run = list(name + "  Downloaded A.ZIP \r\n");
    EXPECT_EQ(run.stopped, c.stopped) << c.nameLength;
    if (!c.stopped) {
      EXPECT_TRUE(run.output == bannerBytes + heading(name) + download("A.ZIP")) << c.nameLength;
    }
  }
}

}  // namespace
}  // namespace kb
