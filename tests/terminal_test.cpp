// The console on a real terminal: the demo program draws what the lister draws at its start in
// a tmux pane, and the pane's cells and cursor are read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/tmux_pane.h"

namespace kb {
namespace {

using namespace std::chrono_literals;

const std::string demo = std::string(KBUD_BUILD_DIR) + "/console_demo";
const std::string progressRow = "     Reading Callers.log and Sorting Data";

struct PaneCase {
  const char* name;
  std::string argument;
  int columns;
  int rows;
  bool fillFirst;  // the pane is full of text before the demo starts
  std::vector<std::pair<int, std::string>> expectedRows;  // every other row is blank
  int cursorRow;
};

// Fills every row of the pane with X up to its width, then runs the demo in place of the shell.
std::vector<std::string> commandFor(const PaneCase& test) {
  std::vector<std::string> command = {demo};
  if (!test.argument.empty()) command.push_back(test.argument);
  if (!test.fillFirst) return command;
  const std::string script =
      "i=0; while [ $i -lt " + std::to_string(test.rows - 1) + " ]; do printf '%s\\n' " +
      std::string(static_cast<std::size_t>(test.columns), 'X') + "; i=$((i+1)); done; exec \"$@\"";
  command.insert(command.begin(), {"sh", "-c", script, "sh"});
  return command;
}

class TerminalTest : public ::testing::TestWithParam<PaneCase> {};

TEST_P(TerminalTest, DrawsTheGridAndGivesTheCursorBack) {
  if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
  const PaneCase& test = GetParam();
  const TmuxPane pane(commandFor(test), "", test.columns, test.rows);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForExit(5s)) << pane.screenText();
  EXPECT_EQ(pane.exitStatus(), 0);
  const std::vector<std::string> rows = pane.rows();
  std::vector<std::string> expected(static_cast<std::size_t>(test.rows));
  for (const auto& [row, text] : test.expectedRows)
    expected[static_cast<std::size_t>(row - 1)] = text;
  EXPECT_EQ(rows, expected) << pane.screenText();
  const PaneCursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, test.cursorRow);
  EXPECT_EQ(cursor.column, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Panes, TerminalTest,
    ::testing::Values(
        PaneCase{"ProgressLine", "", 80, 25, false, {{10, progressRow}}, 11},
        PaneCase{"TwoLines", "two", 80, 25, false, {{10, progressRow}, {11, "Second line"}}, 12},
        // The clear erases a larger terminal beyond the 80 by 25 grid as well.
        PaneCase{"LargerTerminalFullOfText", "", 100, 30, true, {{10, progressRow}}, 11},
        // 37 bytes do not fit in the 36 columns left after column 5 of a 40-column row: the
        // line starts on the next row.
        PaneCase{
            "FortyColumns", "", 40, 25, true, {{11, " Reading Callers.log and Sorting Data"}}, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalCursorTest, HiddenWhileRunningShownAtTheEnd) {
  if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
  const TmuxPane pane({demo, "wait"});
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitForText("Sorting Data", 5s)) << pane.screenText();
  EXPECT_FALSE(pane.cursor().visible);
  EXPECT_FALSE(pane.ended());
  pane.pressKey("Enter");
  ASSERT_TRUE(pane.waitForExit(8s)) << pane.screenText();
  const PaneCursor cursor = pane.cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 11);
  EXPECT_EQ(cursor.column, 1);
}

}  // namespace
}  // namespace kb
