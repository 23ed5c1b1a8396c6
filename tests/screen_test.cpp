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

// A shell with job control in the pane, its prompt "$ ".
const std::vector<std::string> interactiveShell = {"bash", "--norc", "--noprofile", "-i"};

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
  ASSERT_TRUE(keyPromptWaits(pane));
  std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(std::regex_match(rows[1], std::regex(reportPattern))) << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], keyPromptText);
  EXPECT_FALSE(board.exists("KBD"));
  ASSERT_NO_FATAL_FAILURE(answerKeyPrompt(pane, 53));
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
  ASSERT_TRUE(keyPromptWaits(pane));
  const std::vector<std::string> rows = pane.rows();
  std::size_t report = rows.size();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (std::regex_match(rows[row], std::regex(reportPattern))) report = row;
  }
  ASSERT_LT(report, rows.size()) << "the report line is whole somewhere:\n" << pane.screenText();
  ASSERT_GT(report, 0u) << "a line end stands before the report:\n" << pane.screenText();
  ASSERT_LT(report + 2, rows.size());
  EXPECT_EQ(rows[report + 2], keyPromptText) << pane.screenText();
  EXPECT_EQ(rows[report - 1], "") << pane.screenText();
  ASSERT_NO_FATAL_FAILURE(answerKeyPrompt(pane, 53));
}

// Ctrl-Z while the sort runs stops the sort and the lister together, as one job of the shell;
// fg lets both go on, and the run ends as it would have.
TEST_F(ScreenTest, CtrlZDuringTheSortAndFgFinishTheRun) {
  const TempFolder board;
  const TempFolder tools;
  board.write("CALLERS.LOG", "CALLER #1\r\nJOE called at 9:00\r\n  Downloaded A.ZIP at 9:01\r\n");
  tools.write("QSORT", "#!/bin/sh\n: > sorting\nsleep 2\nexec '" + std::string(KBUD_BUILD_DIR) +
                           "/QSORT' \"$@\"\n");
  ASSERT_EQ(::chmod(tools.pathOf("QSORT").c_str(), 0755), 0);
  const TmuxPane pane(interactiveShell, board.path(), 80, 25, {"PS1=$ "});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("$", seconds(10))) << pane.screenText();
  pane.typeText("PATH='" + tools.path() + ":/usr/bin:/bin' '" + KBUD_BINARY + "'");
  pane.pressKey("Enter");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.exists("sorting"); }, seconds(10)));
  pane.pressKey("C-z");
  ASSERT_TRUE(pane.waitForText("Stopped", seconds(10))) << pane.screenText();
  EXPECT_TRUE(pane.cursor().visible);
  pane.typeText("fg; echo $? > status");
  pane.pressKey("Enter");
  ASSERT_TRUE(TmuxPane::waitFor([&] { return board.read("status") == "0\n"; }, seconds(20)))
      << pane.screenText();
  EXPECT_EQ(pane.rows()[9], "    " + notice) << pane.screenText();
  EXPECT_TRUE(board.exists("UPDOWN.LIS"));
  EXPECT_TRUE(pane.cursor().visible);
}

}  // namespace
}  // namespace kb
