// The two passes back to back, with a plain byte sort of the transfer file's lines between them
// in place of the external sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lister/extraction_pass.h"
#include "lister/listing_pass.h"
#include "lister/pass_files_test.h"
#include "runtime/program/run_time_records.h"

namespace kb {
namespace {

using testing_support::PassRun;
using testing_support::visible;

// The lines of `bytes` (each with its CR LF) in byte order.
std::string sortedLines(const std::string& bytes) {
  std::vector<std::string> lines;
  // Each piece keeps its own CR LF, so joining the sorted pieces gives back the input's bytes in
  // another line order. Bytes after the last CR LF form a final piece; empty input gives an empty
  // result.
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", start);
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 2;
    lines.push_back(bytes.substr(start, next - start));
    start = next;
  }
  // The CR LF takes part in the compare, so a line that begins another comes first as long as the
  // longer one goes on with a byte above CR.
  std::stable_sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

// TOM WILSON calls twice with AMY in between, yet gets one heading, because the sort brings his
// lines together. His upload is logged before his downloads but listed after them. The download
// logged before any caller header is expected under an empty heading.
TEST(PassesTest, ACallersLogBecomesATransferListGroupedByCaller) {
  const std::string log =
      "Downloaded C:\\BOOT\\EARLY.ZIP at 1:00\r\n"
      "*******************************************************************************\r\n"
      "CALLER #4812  Node 1  12-14-26\r\n"
      "TOM WILSON called at 17:14 from TOLEDO OH at 9600 baud\r\n"
      "   Uploaded C:\\UPLOADS\\FRACTAL.ARC at 17:24\r\n"
      "   Downloaded C:\\FILES\\GAMES\\EMPIRE.ARC at 17:29\r\n"
      "   Read 19 messages\r\n"
      "   Logged off at 17:38\r\n"
      "*******************************************************************************\r\n"
      "CALLER #4813  Node 1  12-14-26\r\n"
      "AMY called at 18:00 from MACON GA at 14400 baud\r\n"
      "   Downloaded D:\\UTIL\\QEDIT.ZIP at 18:02\r\n"
      "   Logged off at 18:03\r\n"
      "*******************************************************************************\r\n"
      "CALLER #4814  Node 1  12-14-26\r\n"
      "TOM WILSON called at 19:00 from TOLEDO OH at 9600 baud\r\n"
      "   Downloaded D:\\UTIL\\LIST77.ZIP at 19:05\r\n"
      "   Logged off at 19:06\r\n";
  const std::string stars = std::string(80, '*') + "\r\n";
  // Uploaded is indented two columns more than Downloaded, so that the file names line up.
  const std::string expected = "          Kingbird Upload and Download Lister   \r\n" + stars +
                               "\r\n" + "              Downloaded EARLY.ZIP\r\n" + stars +
                               "AMY\r\n" + "              Downloaded QEDIT.ZIP\r\n" + stars +
                               "TOM WILSON\r\n" + "              Downloaded EMPIRE.ARC\r\n" +
                               "              Downloaded LIST77.ZIP\r\n" +
                               "                Uploaded FRACTAL.ARC\r\n";

  const TempFolder folder;
  resetRunTimeRecords();
  const PassRun extraction = testing_support::runPassOnFiles(folder, log, callersLogInput,
                                                             transferFileOutput, runExtractionPass);
  ASSERT_FALSE(extraction.stopped);

  resetRunTimeRecords();
  // This run gets new WorkingValues and writes over the folder's two files, so the first pass
  // reaches it only through extraction.output. The lambda sets up what runSequence has ready
  // before its listing pass; it can write the banner because the output channel is already open.
  const PassRun listing = testing_support::runPassOnFiles(
      folder, sortedLines(extraction.output), transferFileInput, transferListOutput, runListingPass,
      [](WorkingValues& values) {
        assign(values.lastPrintedName, Text::constant("DUMP"));
        values.slotIndex = 1;
        writeLine(transferListOutput, bannerLine());
      });
  ASSERT_FALSE(listing.stopped);
  EXPECT_EQ(visible(listing.output), visible(expected));
}

}  // namespace
}  // namespace kb
