// The text store's margin, set to the byte through the length of the board folder's path: both
// open channels take room that grows with it, so one byte more of path decides whether a read
// or a step of a pass still fits. Each case runs kb-ud at the last length that runs and at the
// first that stops, and the stop must name the statement that the store's charges give.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testing/program_run.h"
#include "testing/program_texts.h"
#include "testing/temp_folder.h"

namespace kb {
namespace {

using expected::escaped;
using expected::notice;
using expected::progress;
using expected::report;

// The statement of the call-site map line for `address`; empty when the map has no such line,
// "twice" when it has more than one.
std::string mapStatement(const std::string& address) {
  std::ifstream map(KBUD_MAP_FILE);
  std::string found;
  for (std::string line; std::getline(map, line);) {
    if (!line.starts_with(address + "  ")) continue;
    if (!found.empty()) return "twice";
    const std::size_t statement = line.find("  ", address.size() + 2);
    found = line.substr(0, line.find(':', address.size() + 2)) + ": " + line.substr(statement + 2);
  }
  return found;
}

struct ThresholdCase {
  std::string name;
  std::size_t folderLength;  // the board folder's absolute path, in bytes
  std::string log;           // CALLERS.LOG
  // What the sort leaves in KBD, when not the sorted records of the log.
  std::optional<std::string> sorted;
  // The stop: empty for a normal end; else the file of the failing statement, a colon, a blank
  // and a piece of the statement, as the call-site map quotes it.
  std::string stopsAt;
  // The call within the statement that the map names after "-- ", where the failing one is a
  // further call of its statement or a transfer step's call.
  std::string call = "";
};

// How kb-ud ended in a board folder of the case's length: "normal", or the address of its 14.
std::string outcomeOf(const ThresholdCase& c) {
  const TempFolder top;
  const TempFolder tools;
  const DeepFolder board(top, DeepFolder::ExactLength{c.folderLength});
  board.write("CALLERS.LOG", c.log);
  ProgramLaunch launch{KBUD_BINARY, {}, "", {}, {"COMSPEC", "NO87"}, 60};
  launch.folderDescriptor = board.descriptor();
  std::string path = "/usr/bin:/bin";
  if (c.sorted) {
    tools.write("KBD.sorted", *c.sorted);
    tools.write("QSORT", "#!/bin/sh\ncat '" + tools.pathOf("KBD.sorted") + "' >\"$1\"\n");
    chmod(tools.pathOf("QSORT").c_str(), 0755);
    path = tools.path() + ":" + path;
  } else {
    path = std::string(KBUD_BUILD_DIR) + ":" + path;
  }
  launch.setEnvironment.push_back("PATH=" + path);
  const ProgramRun run = runProgram(launch);
  const std::string& output = run.standardOutput;
  if (std::regex_match(output, std::regex(escaped(progress + notice)))) return "normal";
  EXPECT_TRUE(
      std::regex_match(output, std::regex(escaped(progress) + report("Out of string space"))))
      << "standard output: [" << output << "]";
  std::smatch address;
  if (!std::regex_search(output, address, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) return output;
  return address.str();
}

class StoreThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(StoreThresholdTest, StopsExactlyWhereTheStoreIsFull) {
  const ThresholdCase& c = GetParam();
  const std::string outcome = outcomeOf(c);
  if (c.stopsAt.empty()) {
    EXPECT_EQ(outcome, "normal");
    return;
  }
  ASSERT_NE(outcome, "normal") << "no stop in a folder of " << c.folderLength;
  const std::string statement = mapStatement(outcome);
  EXPECT_NE(statement.find(c.stopsAt), std::string::npos) << outcome << " is " << statement;
  if (!c.call.empty()) {
    EXPECT_TRUE(statement.ends_with("  -- " + c.call)) << statement;
  }
}

const std::string extractionRead = "lister/extraction_pass.cpp: assign(field, readField(";
const std::string listingRead = "lister/listing_pass.cpp: assign(current, readField(";
const std::string listingTrim = "lister/listing_pass.cpp: assign(current, trimLeft(trimRight(";
const std::string extractionJoin =
    "lister/extraction_pass.cpp: assign(current, joinText(joinText(values.callerName, separator), ";
const std::string listingSeparator =
    "lister/listing_pass.cpp: writeLine(transferListOutput, repeatChar(separatorLength, ";

// A download after a caller header: the record's join of the caller name, the blank and the
// transfer is two joins in one statement.
const std::string callerAndDownload = "CALLER\r\nBOB called\r\nDownloaded X at\r\n";
// A record with blanks at both ends, as a stand-in sort may leave it: two trims in one statement.
const std::string blankEndedRecord = "BOB  Downloaded X \r\n";

// Leading tabs are collected and so count toward a field's piece of 255 bytes (258 of room,
// held with the value's room while the value is placed), though the value drops them.
const std::string tabLedLogLine = std::string(5, '\t') + std::string(251, 'Y') + "\r\n";
const std::string tabLedRecord = "\t" + std::string(254, 'Y') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreThresholdTest,
    ::testing::Values(
        // The two channels and "DUMP" leave 512 bytes: piece and value just fit.
        ThresholdCase{"tab_led_log_field_fits", 27786, tabLedLogLine, std::nullopt, ""},
        ThresholdCase{"tab_led_log_field_charged_its_piece", 27787, tabLedLogLine, std::nullopt,
                      extractionRead},
        // 514 bytes free: the read fits, its trim (two more copies) does not; 512 free: the
        // read's own piece and value no longer fit.
        ThresholdCase{"tab_led_record_stops_at_the_trim", 27785, "", tabLedRecord, listingTrim},
        ThresholdCase{"tab_led_record_charged_its_piece", 27786, "", tabLedRecord, listingRead},
        // "DUMP" holds its 6 bytes until the first heading: a 1-byte field (4 bytes of room)
        // fits into 10 free bytes and not into 4.
        ThresholdCase{"first_field_beside_the_first_printed_name", 28040, "x\r\n", std::nullopt,
                      ""},
        ThresholdCase{"first_printed_name_holds_its_room", 28041, "x\r\n", std::nullopt,
                      extractionRead},
        ThresholdCase{"first_printed_name_holds_its_room_one_more", 28042, "x\r\n", std::nullopt,
                      extractionRead},
        // The separator line (82 bytes) is the step's largest need: the download step and the
        // upload step each stop at their own statement.
        ThresholdCase{"download_heading_fits", 27997, "", "J  Downloaded A \r\n", ""},
        ThresholdCase{"download_separator", 27998, "", "J  Downloaded A \r\n", listingSeparator,
                      "repeatChar, download step"},
        ThresholdCase{"upload_heading_fits", 27997, "", "J  Uploaded A \r\n", ""},
        ThresholdCase{"upload_separator", 27998, "", "J  Uploaded A \r\n", listingSeparator,
                      "repeatChar, upload step"},
        // Two calls of one statement, each at its two flip points: the outer join (the whole
        // record) needs more room than the inner one (the caller name and the blank), so it
        // fails first as the path grows; a byte less and the record is written, the run then
        // stopping in the listing pass.
        ThresholdCase{"outer_join_fits", 27998, callerAndDownload, std::nullopt, listingTrim,
                      "trimLeft"},
        ThresholdCase{"outer_join", 27999, callerAndDownload, std::nullopt, extractionJoin,
                      "joinText (outer)"},
        ThresholdCase{"inner_join_fits", 28008, callerAndDownload, std::nullopt, extractionJoin,
                      "joinText (outer)"},
        ThresholdCase{"inner_join", 28009, callerAndDownload, std::nullopt, extractionJoin,
                      "joinText (inner)"},
        // The trim of the trim's result needs more room than the first trim of the record.
        ThresholdCase{"outer_trim_fits", 28012, "", blankEndedRecord, listingSeparator,
                      "repeatChar, download step"},
        ThresholdCase{"outer_trim", 28013, "", blankEndedRecord, listingTrim, "trimLeft"},
        ThresholdCase{"inner_trim_fits", 28022, "", blankEndedRecord, listingTrim, "trimLeft"},
        ThresholdCase{"inner_trim", 28023, "", blankEndedRecord, listingTrim, "trimRight"}),
    [](const auto& info) { return info.param.name; });

// The same record listed as a download and as an upload, each at its threshold: the two stops
// name two addresses, each on one line of the map, as its own step's call.
TEST(StoreThreshold, DownloadAndUploadStepsReportAddressesOfTheirOwn) {
  const std::string download = outcomeOf({"download", 27998, "", "J  Downloaded A \r\n", ""});
  const std::string upload = outcomeOf({"upload", 27998, "", "J  Uploaded A \r\n", ""});
  EXPECT_NE(download, upload);
  EXPECT_TRUE(mapStatement(download).ends_with(", download step"))
      << download << " is " << mapStatement(download);
  EXPECT_TRUE(mapStatement(upload).ends_with(", upload step"))
      << upload << " is " << mapStatement(upload);
}

// Each pair of calls of one statement stops at two addresses: the two joins, the two trims, and
// the separator line's repeat (out of room) and write (a full disk, in a folder of an ordinary
// length, where the second heading's separator fills the first block).
TEST(StoreThreshold, TheCallsOfOneStatementReportAddressesOfTheirOwn) {
  EXPECT_NE(outcomeOf({"outer", 27999, callerAndDownload, std::nullopt, ""}),
            outcomeOf({"inner", 28009, callerAndDownload, std::nullopt, ""}));
  EXPECT_NE(outcomeOf({"outer", 28013, "", blankEndedRecord, ""}),
            outcomeOf({"inner", 28023, "", blankEndedRecord, ""}));

  const std::string repeat = outcomeOf({"repeat", 27998, "", "J  Downloaded A \r\n", ""});
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", "");
  ASSERT_EQ(symlink("/dev/full", board.pathOf("UPDOWN.LIS").c_str()), 0);
  tools.write("KBD.sorted",
              "BOB  Downloaded " + std::string(300, 'F') + " \r\nCAT  Downloaded B \r\n");
  tools.write("QSORT", "#!/bin/sh\ncat '" + tools.pathOf("KBD.sorted") + "' >\"$1\"\n");
  chmod(tools.pathOf("QSORT").c_str(), 0755);
  ProgramLaunch launch{KBUD_BINARY, {}, board.path(), {}, {"COMSPEC", "NO87"}, 60};
  launch.setEnvironment.push_back("PATH=" + tools.path() + ":/usr/bin:/bin");
  const std::string output = runProgram(launch).standardOutput;
  ASSERT_TRUE(std::regex_match(output, std::regex(escaped(progress) + report("Disk full"))))
      << "standard output: [" << output << "]";
  std::smatch write;
  ASSERT_TRUE(std::regex_search(output, write, std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
  EXPECT_NE(write.str(), repeat);
  EXPECT_NE(mapStatement(repeat).find(listingSeparator), std::string::npos);
  EXPECT_TRUE(mapStatement(repeat).ends_with("-- repeatChar, download step"))
      << mapStatement(repeat);
  EXPECT_NE(mapStatement(write.str()).find(listingSeparator), std::string::npos);
  EXPECT_TRUE(mapStatement(write.str()).ends_with("-- writeLine, download step"))
      << mapStatement(write.str());
}

}  // namespace
}  // namespace kb
