// kb-ud on a real terminal: what the operator sees in an 80 by 25 window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "testing/terminal_fixture.h"
#include "testing/tmux_pane.h"

namespace kb {
namespace {

using std::chrono::seconds;

const std::string notice =
    " Done. UPDOWN.LIS is written. Ask for our other utilities for your board.";
const std::string reportPattern =
    "File not found in module KB-UD    at address [0-9A-F]{4}:[0-9A-F]{4}";

// kb-ud run with `path` as its PATH (a tmux session takes its PATH from the client, so the
// pane's command sets it itself).
std::vector<std::string> kbudWithPath(const std::string& path) {
  return {"/usr/bin/env", "PATH=" + path, KBUD_BINARY};
}

const std::string companionOnPath = std::string(KBUD_BUILD_DIR) + ":/usr/bin:/bin";

using ScreenTest = RealTerminalTest;

TEST_F(ScreenTest, ClosingNoticeOnRowTenAndTheCursorBelowIt) {
  const TempFolder board;
  board.write("CALLERS.LOG",
              "CALLER #1\r\nJOE called at 9:00\r\n  Downloaded C:\\A.ZIP at 9:01\r\n");
  const TmuxPane pane(kbudWithPath(companionOnPath), board.path());
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForExit(seconds(20)));
  EXPECT_EQ(pane.exitStatus(), 0);
  const std::vector<std::string> rows = pane.rows();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_EQ(rows[row], row == 9 ? "    " + notice : "") << "row " << row + 1;
  }
  expectCursorShownAt(pane, 11, 1);
  EXPECT_TRUE(board.exists("UPDOWN.LIS"));
}

TEST_F(ScreenTest, MissingLogReportAndKeyPrompt) {
  const TempFolder board;
  const TmuxPane pane(kbudWithPath(companionOnPath), board.path());
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("Hit any key to return to system", seconds(20)))
      << pane.screenText();
  std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(reportPattern))) << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "Hit any key to return to system");
  EXPECT_FALSE(board.exists("KBD"));
  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.readsKeyByKey(); }, seconds(20)));
  pane.typeText("x");
  ASSERT_TRUE(pane.waitForExit(seconds(20)));
  EXPECT_EQ(pane.exitStatus(), 0);
  expectCursorShownAt(pane, 5, 1);
}

TEST_F(ScreenTest, ReportAfterTheSortFilledTheScreenStaysReadable) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", "CALLER #1\r\nJOE called at 9:00\r\n  Downloaded A.ZIP at 9:01\r\n");
  // A sort that talks down to the bottom of the screen and then loses the transfer file.
  tools.write(
      "QSORT",
      "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do echo sorting $i; done\n"
      "rm -f \"$1\"\n");
  ASSERT_EQ(::chmod(tools.pathOf("QSORT").c_str(), 0755), 0);
  const TmuxPane pane(kbudWithPath(tools.path() + ":/usr/bin:/bin"), board.path());
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("Hit any key to return to system", seconds(20)))
      << pane.screenText();
  const std::vector<std::string> rows = pane.rows();
  std::size_t report = rows.size();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (std::regex_match(rows[row], std::regex(reportPattern))) report = row;
  }
  ASSERT_LT(report, rows.size()) << "the report line is whole somewhere:\n" << pane.screenText();
  ASSERT_LT(report + 2, rows.size());
  EXPECT_EQ(rows[report + 2], "Hit any key to return to system") << pane.screenText();
  EXPECT_EQ(rows[report - 1], "") << pane.screenText();
  ASSERT_TRUE(TmuxPane::waitFor([&] { return pane.readsKeyByKey(); }, seconds(20)));
  pane.typeText("x");
  ASSERT_TRUE(pane.waitForExit(seconds(20)));
  EXPECT_EQ(pane.exitStatus(), 0);
}

}  // namespace
}  // namespace kb
