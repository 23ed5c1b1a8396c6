/*
 * Checks the console in two ways. ConsoleTest cases set it up in memory and compare the whole
 * grid, the print position and the display cursor. ConsoleSystemTest cases run it on a fake system
 * and also check the exact bytes sent to the terminal or to a redirected standard output. Both
 * kinds read the one record behind consoleState(), so a case starts with initConsole or
 * initConsoleInMemory to be independent of the case before it.
 */
#include "runtime/console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors/errors.h"
#include "testing/fake_system.h"
#include "testing/stop_code.h"

namespace kb {
namespace {

// 37 bytes with a leading blank. From column 5 it ends at column 41, so it fits a row of 80
// columns but not one of 40.
constexpr std::string_view progressMessage = " Reading Callers.log and Sorting Data";

// The line end that printLine adds is part of each result: on a 25-row grid, text printed on row
// 24 is found on row 23 afterwards, because the line end has scrolled it up.
void print(std::string_view bytes) {
  printLine(Text::constant(bytes));
}

// Bytes placed on the grid: `text` from (row, column) on.
struct Placed {
  // Row and column count from 1, as in locate. The text has to end within its row, since
  // expectGrid does not wrap it.
  int row;
  int column;
  std::string text;
};

struct Position {
  int row;
  int column;
  bool operator==(const Position&) const = default;
};

// The column can be one more than the grid has, which means a wrap is pending.
Position printPosition() {
  return {consoleState().row, consoleState().column};
}
// Kept apart from the print position in the state, so the tests compare both to show that the
// display cursor follows.
Position cursorPosition() {
  return {consoleState().cursorRow, consoleState().cursorColumn};
}

// Every cell of the grid holds the normal attribute and the byte of `placed`, or a blank.
void expectGrid(const std::vector<Placed>& placed, const std::string& name) {
  const ConsoleState& state = consoleState();
  // Starts from blanks, so a stray byte anywhere on the grid fails the check, not just a wrong
  // byte where text was expected.
  std::vector<std::string> expected(static_cast<std::size_t>(state.rows),
                                    std::string(static_cast<std::size_t>(state.columns), ' '));
  for (const Placed& part : placed) {
    // Overwrites in place. A text running past the last column would lengthen the expected row,
    // and the comparison would then fail.
    expected[part.row - 1].replace(part.column - 1, part.text.size(), part.text);
  }
  for (int row = 1; row <= state.rows; ++row) {
    // Collected into one string so that a failure shows the whole row, not a single differing
    // byte.
    std::string shown;
    for (int column = 1; column <= state.columns; ++column) {
      const Cell& cell = state.cells[row - 1][column - 1];
      shown += cell.byte;
      EXPECT_EQ(cell.attribute, normalAttribute) << name << " row " << row << " column " << column;
    }
    EXPECT_EQ(shown, expected[row - 1]) << name << " row " << row;
  }
}

// Leaves a blank grid, the position at (1, 1) and no scroll pending, since the default cursor is
// not on the last row. Calls made after this start from known cells.
void setUpCleared(int rows = 25, int columns = 80) {
  initConsoleInMemory(ConsoleSetup{rows, columns});
  clearScreen();
}

TEST(ConsoleTest, ClearBlanksEveryRowAndHomesThePosition) {
  const std::vector<std::pair<int, int>> geometries = {{25, 80}, {43, 80}, {50, 40}};
  for (const auto& [rows, columns] : geometries) {
    initConsoleInMemory(ConsoleSetup{rows, columns});
    // The last row lies outside the text view that scrolls, so it is filled separately to show
    // that clearing reaches it too.
    locate(rows, 1);
    print("last row");
    locate(rows / 2, columns / 2);
    // Too long for any of the rows, so it dirties several of them. With 80 columns it starts at
    // (12, 40), moves to row 13 because it does not fit, and fills rows 13 to 15.
    print(std::string(200, '#'));
    clearScreen();
    const std::string name = std::to_string(rows) + "x" + std::to_string(columns);
    expectGrid({}, name);
    EXPECT_EQ(printPosition(), (Position{1, 1})) << name;
    EXPECT_EQ(cursorPosition(), (Position{1, 1})) << name;
    EXPECT_TRUE(consoleState().screenUsed);
    EXPECT_FALSE(consoleState().cursorVisible);
  }
}

TEST(ConsoleTest, LocateAcceptsOnlyRowsAndColumnsOfTheGrid) {
  struct Case {
    int rows;
    int columns;
    int row;
    int column;
    bool accepted;
  };
  // Column 81 of 80 is refused here although printing can leave the position there with a wrap
  // pending. Row 25 is accepted although it is below the text view. The 43-row and 40-column cases
  // show that the limits come from the current grid, not from fixed numbers.
  const Case cases[] = {
      {25, 80, 0, 5, false},   {25, 80, 26, 5, false}, {25, 80, 10, 0, false},
      {25, 80, 10, 81, false}, {25, 80, -1, 1, false}, {25, 80, 256, 1, false},
      {25, 80, 1, 256, false}, {25, 80, 25, 1, true},  {25, 80, 1, 80, true},
      {43, 80, 43, 80, true},  {43, 80, 44, 1, false}, {25, 40, 10, 40, true},
      {25, 40, 10, 41, false},
  };
  for (const Case& test : cases) {
    setUpCleared(test.rows, test.columns);
    // A position that is neither home nor any case's target, so a refused call can be seen to
    // leave both the print position and the cursor alone.
    locate(3, 3);
    const auto error = errorOf([&] { locate(test.row, test.column); });
    const std::string name = std::to_string(test.row) + "," + std::to_string(test.column);
    if (test.accepted) {
      EXPECT_EQ(error, std::nullopt) << name;
      EXPECT_EQ(printPosition(), (Position{test.row, test.column})) << name;
      EXPECT_EQ(cursorPosition(), (Position{test.row, test.column})) << name;
    } else {
      EXPECT_EQ(error, error::illegalFunctionCall) << name;
      EXPECT_EQ(printPosition(), (Position{3, 3})) << name;
      EXPECT_EQ(cursorPosition(), (Position{3, 3})) << name;
    }
    // Moving the position changes no cell, whether the call was accepted or refused.
    expectGrid({}, name);
  }
}

TEST(ConsoleTest, PrintLinePlacesBytesWrapsAndScrolls) {
  // `placed` and `end` describe the state after the line end that printLine adds, including any
  // scroll it causes.
  struct Case {
    const char* name;
    int columns;
    Position start;
    std::string text;
    std::vector<Placed> placed;
    Position end;
  };
  // From column 5 these 76 bytes end exactly at column 80 and stay on the row. The wrap left
  // pending and the line end together move down one row only, to row 11.
  const std::string fit(76, 'f');
  // One byte more would end at column 81, so the whole text starts on the next row instead of
  // being split.
  const std::string over(77, 'o');
  // Longer than any row, but already at column 1, so no line end goes first: row 10 takes 80 bytes
  // and the X wraps to row 11.
  const std::string wide = std::string(80, 'w') + "X";
  // Printed from row 23, the a's take row 23 and the b's row 24. The wrap to the c's scrolls once
  // and the closing line end scrolls again, which leaves them on rows 21, 22 and 23.
  const std::string threeRows = std::string(80, 'a') + std::string(80, 'b') + std::string(40, 'c');
  // The fit check counts bytes before control bytes act: a tab and a letter at column 80 count as
  // two, so they move to row 11, where the tab leads to column 9. Tabs write blanks up to the next
  // stop, while the cursor movements write nothing. Left from column 1 goes to column 80 of the
  // row above, up stops at row 1 and down stops at row 24. From row 25 the line end goes back up
  // to row 24 and scrolls the text view.
  const Case cases[] = {
      {"progress",
       80,
       {10, 5},
       std::string(progressMessage),
       {{10, 5, std::string(progressMessage)}},
       {11, 1}},
      {"exact fit", 80, {10, 5}, fit, {{10, 5, fit}}, {11, 1}},
      {"one over", 80, {10, 5}, over, {{11, 1, over}}, {12, 1}},
      {"columns + 1 from column 1",
       80,
       {10, 1},
       wide,
       {{10, 1, wide.substr(0, 80)}, {11, 1, "X"}},
       {12, 1}},
      {"empty", 80, {10, 5}, "", {}, {11, 1}},
      {"bottom of text view scrolls", 80, {24, 1}, "abc", {{23, 1, "abc"}}, {24, 1}},
      {"last row", 80, {25, 1}, "abc", {{25, 1, "abc"}}, {24, 1}},
      {"wraps and scrolls",
       80,
       {23, 1},
       threeRows,
       {{21, 1, threeRows.substr(0, 80)},
        {22, 1, threeRows.substr(80, 80)},
        {23, 1, threeRows.substr(160)}},
       {24, 1}},
      {"forty columns",
       40,
       {10, 5},
       std::string(progressMessage),
       {{11, 1, std::string(progressMessage)}},
       {12, 1}},
      {"tab stops", 80, {10, 1}, "a\tb\t\tc", {{10, 1, "a       b               c"}}, {11, 1}},
      {"tab from the last column", 80, {10, 79}, "x\t", {{10, 79, "x "}}, {11, 1}},
      {"bell writes nothing", 80, {10, 5}, "a\ab", {{10, 5, "ab"}}, {11, 1}},
      {"carriage return and line feed",
       80,
       {10, 1},
       "ab\rcd\nef",
       {{10, 1, "ab"}, {11, 1, "cd"}, {12, 1, "ef"}},
       {13, 1}},
      {"home", 80, {10, 5}, "ab\vcd", {{10, 5, "ab"}, {1, 1, "cd"}}, {2, 1}},
      {"form feed", 80, {10, 5}, "ab\fcd", {{1, 1, "cd"}}, {2, 1}},
      {"right",
       80,
       {10, 5},
       "a\x1c"
       "b",
       {{10, 5, "a"}, {10, 7, "b"}},
       {11, 1}},
      {"right from the last column", 80, {10, 79}, "x\x1c", {{10, 79, "x"}}, {12, 1}},
      {"fit check before control bytes", 80, {10, 80}, "\tb", {{11, 9, "b"}}, {12, 1}},
      {"left",
       80,
       {10, 5},
       "ab\x1d\x1d"
       "c",
       {{10, 5, "cb"}},
       {11, 1}},
      {"left from column 1",
       80,
       {10, 1},
       "\x1d"
       "b",
       {{9, 80, "b"}},
       {10, 1}},
      {"up",
       80,
       {10, 5},
       "a\x1e"
       "b",
       {{10, 5, "a"}, {9, 6, "b"}},
       {10, 1}},
      {"up stops at row 1",
       80,
       {1, 5},
       "\x1e"
       "b",
       {{1, 5, "b"}},
       {2, 1}},
      {"down",
       80,
       {10, 5},
       "a\x1f"
       "b",
       {{10, 5, "a"}, {11, 6, "b"}},
       {12, 1}},
      {"down stops at the bottom of the text view",
       80,
       {24, 5},
       "\x1f"
       "b",
       {{23, 5, "b"}},
       {24, 1}},
      {"other control bytes are shown",
       80,
       {10, 5},
       "\x01\x08\x1b",
       {{10, 5, "\x01\x08\x1b"}},
       {11, 1}},
  };
  for (const Case& test : cases) {
    setUpCleared(25, test.columns);
    locate(test.start.row, test.start.column);
    print(test.text);
    expectGrid(test.placed, test.name);
    EXPECT_EQ(printPosition(), test.end) << test.name;
    EXPECT_EQ(cursorPosition(), test.end) << test.name;
    EXPECT_FALSE(consoleState().cursorVisible) << test.name;
  }
}

TEST(ConsoleTest, LastRowStaysWhenTheTextViewScrolls) {
  setUpCleared();
  locate(25, 1);
  print("status");  // line end moves to the bottom of the text view and scrolls once
  // Row 2 is chosen because one more scroll is still to come: the line end after "bottom" lifts
  // "top" to row 1 and "bottom" to row 23, while "status" stays on row 25.
  locate(2, 1);
  print("top");
  locate(24, 1);
  print("bottom");
  expectGrid({{1, 1, "top"}, {23, 1, "bottom"}, {25, 1, "status"}}, "scrolls");
}

TEST(ConsoleTest, SystemOutputMovesDownAndScrollsOnlyFromTheBottomRow) {
  struct Case {
    const char* name;
    Position start;
    std::string bytes;
    std::vector<Placed> placed;
    Position end;
  };
  // Unlike printLine, this output has no fit check and adds no line end: four bytes from column 79
  // are split, two on each side of the wrap, and the position stays after the last byte. A
  // carriage return with its line feed counts as one line end. From row 24 a line end or a wrap
  // scrolls; from row 25 the position only goes up to row 24.
  const Case cases[] = {
      {"line end", {10, 1}, "abc\r\n", {{10, 1, "abc"}}, {11, 1}},
      {"scrolls on the bottom row",
       {24, 1},
       "abc\r\ndef\r\n",
       {{22, 1, "abc"}, {23, 1, "def"}},
       {24, 1}},
      {"from the last row", {25, 3}, "x\r\n", {{25, 3, "x"}}, {24, 1}},
      {"wrap on the bottom row", {24, 79}, "abcd", {{23, 79, "ab"}, {24, 1, "cd"}}, {24, 3}},
      {"report then prompt",
       {11, 1},
       "\r\nError\r\nHit any key",
       {{12, 1, "Error"}, {13, 1, "Hit any key"}},
       {13, 12}},
  };
  for (const Case& test : cases) {
    setUpCleared();
    locate(test.start.row, test.start.column);
    writeConsoleOutput(test.bytes);
    expectGrid(test.placed, test.name);
    EXPECT_EQ(printPosition(), test.end) << test.name;
    EXPECT_EQ(cursorPosition(), test.end) << test.name;
  }
}

TEST(ConsoleTest, CursorOnTheLastRowAtStartScrollsOnFirstUse) {
  initConsoleInMemory(ConsoleSetup{25, 80, false, false, 25, 7});
  EXPECT_EQ(printPosition(), (Position{24, 7}));
  EXPECT_TRUE(consoleState().pendingScroll);
  EXPECT_FALSE(consoleState().screenUsed);
  print("x");  // the pending scroll, then "x" at (24, 7), then the line end scrolls again
  EXPECT_FALSE(consoleState().pendingScroll);
  expectGrid({{23, 7, "x"}}, "start on the last row");
  EXPECT_EQ(printPosition(), (Position{24, 1}));
}

// The console through the in-memory system: what it asks and draws on the terminal, and what it
// writes to a redirected standard output. Each case has a system of its own.
struct FakeConsoleSystem {
  // Declared before the override that is built from it, so it also outlives that override when the
  // members are destroyed in reverse order.
  FakeSystem system;
  SystemOverride override{system};
  std::size_t seen = 0;

  // Makes descriptors 0 and 1 the terminal, so neither standard stream counts as redirected.
  // `answer` is the input waiting to be read, normally a cursor report. A test that skips this
  // call runs with redirected output.
  void useTerminal(WindowSize size, std::string answer) {
    system.terminalAvailable = true;
    system.terminalSize = size;
    system.terminalDescriptors = {0, 1};
    system.terminalInput = std::move(answer);
  }
  // The bytes drawn since the last call.
  std::string drawn() {
    // `seen` marks how far the output has been read. Calling this and dropping the result discards
    // the bytes of the setup steps.
    std::string bytes = system.terminalOutput.substr(seen);
    seen = system.terminalOutput.size();
    return bytes;
  }
};

bool holds(const std::string& bytes, std::string_view part) {
  return bytes.find(part) != std::string::npos;
}

TEST(ConsoleSystemTest, StartUpTakesGeometryAndPositionFromTheTerminal) {
  struct Case {
    WindowSize size;
    std::string answer;
    int rows;
    int columns;
    Position start;
    bool pendingScroll;
  };
  // Sizes that are not taken over fall back, so 30 by 100 becomes 25 by 80. Its cursor at (30,
  // 100) is first brought to (25, 80), and as that is the last row, printing starts at (24, 80)
  // with a scroll pending. Bytes typed ahead of the report are skipped, and without a complete
  // report the position is (1, 1).
  const Case cases[] = {
      {{25, 80}, "\x1b[7;12R", 25, 80, {7, 12}, false},
      {{24, 80}, "\x1b[7;12R", 25, 80, {7, 12}, false},
      {{43, 132}, "\x1b[43;1R", 43, 80, {42, 1}, true},
      {{50, 40}, "typed\x1b[3;40R", 50, 40, {3, 40}, false},
      {{30, 100}, "\x1b[30;100R", 25, 80, {24, 80}, true},
      {{25, 80}, "", 25, 80, {1, 1}, false},         // no answer
      {{25, 80}, "\x1b[7;", 25, 80, {1, 1}, false},  // half an answer
      {{0, 0}, "\x1b[2;2R", 25, 80, {2, 2}, false},
  };
  for (const Case& test : cases) {
    FakeConsoleSystem fake;
    FakeSystem& system = fake.system;
    fake.useTerminal(test.size, test.answer);
    // The query switches off line input and echo while it waits for the answer. The copy shows
    // that they are put back, also when no answer comes.
    const termios before = system.modes;
    initConsole();
    const std::string name = test.answer;
    EXPECT_EQ(consoleState().rows, test.rows) << name;
    EXPECT_EQ(consoleState().columns, test.columns) << name;
    EXPECT_EQ(printPosition(), test.start) << name;
    EXPECT_EQ(consoleState().pendingScroll, test.pendingScroll) << name;
    EXPECT_FALSE(consoleState().outputRedirected) << name;
    EXPECT_EQ(fake.drawn(), "\x1b[6n") << name << ": only the question, nothing drawn";
    EXPECT_EQ(system.modes.c_lflag, before.c_lflag) << name << ": modes put back";
  }
}

TEST(ConsoleSystemTest, DrawsOnlyWhatChangedInOneWritePerOperation) {
  FakeConsoleSystem fake;
  FakeSystem& system = fake.system;
  const auto drawn = [&] { return fake.drawn(); };
  fake.useTerminal({25, 80}, "\x1b[5;1R");
  initConsole();
  // Drops the cursor query of the start, and the write count below is taken after it for the same
  // reason.
  drawn();
  int writes = system.count(FakeSystem::Call::write);
  // Compares with the count at the previous step and then moves that count on, so it has to be
  // called right after each single operation.
  const auto expectOneWrite = [&](const char* step) {
    EXPECT_EQ(system.count(FakeSystem::Call::write), writes + 1) << step;
    writes = system.count(FakeSystem::Call::write);
  };

  clearScreen();
  expectOneWrite("clear");
  const std::string cleared = drawn();
  EXPECT_TRUE(holds(cleared, "\x1b[?25l")) << "cursor hidden at first use";
  EXPECT_TRUE(holds(cleared, "\x1b[2J"));

  locate(10, 5);
  expectOneWrite("locate");
  EXPECT_EQ(drawn(), "\x1b[0m\x1b[10;5H");

  // Only one move precedes the text although its inner blanks are already on the terminal too: a
  // gap of up to four known cells is drawn again, which is shorter than another move.
  print(progressMessage);
  expectOneWrite("print");
  EXPECT_EQ(drawn(), "\x1b[0m\x1b[10;6HReading Callers.log and Sorting Data\x1b[11;1H")
      << "the blank at column 5 is already on the terminal";

  // Printing the same line again leaves the terminal up to date. The next text differs only in its
  // 37th byte, so from column 5 just column 41 is drawn.
  locate(10, 5);
  print(progressMessage);
  drawn();
  locate(10, 5);
  print(" Reading Callers.log and Sorting Dat!");
  EXPECT_EQ(drawn(), "\x1b[0m\x1b[10;5H\x1b[0m\x1b[10;41H!\x1b[11;1H");

  locate(12, 1);
  // The grid holds one byte per cell, while the terminal gets the glyph for each byte. The four
  // cells adjoin, so no move comes between the glyphs.
  print("\x80\xb0\x01\xdb");
  EXPECT_TRUE(holds(drawn(), "Ç░☺█"));

  // The scroll region covers rows 1 to 24, which keeps row 25 still. The record of shown cells is
  // moved up along with it, so the moved rows already match the grid.
  locate(24, 1);
  print("scroll");
  const std::string scrolled = drawn();
  EXPECT_TRUE(holds(scrolled, "\x1b[1;24r\x1b[24;1H\n\x1b[r")) << "scrolled by the terminal";
  EXPECT_FALSE(holds(scrolled, "Reading")) << "moved rows are not drawn again";
}

TEST(ConsoleSystemTest, CommandGetsTheCursorAndGivesItBack) {
  struct Case {
    const char* name;
    std::string answer;
    Position resumed;
    bool scrolls;
  };
  // A cursor left on the last row or below it puts the position on row 24 and scrolls at once,
  // with nothing left pending. The report (99, 120) is expected to give column 1, not column 80 as
  // at the start.
  const Case cases[] = {
      {"where the command left it", "\x1b[15;9R", {15, 9}, false},
      {"no answer: where it was placed", "", {11, 1}, false},
      {"on the last row", "\x1b[25;1R", {24, 1}, true},
      {"beyond the grid", "\x1b[99;120R", {24, 1}, true},
  };
  for (const Case& test : cases) {
    FakeConsoleSystem fake;
    FakeSystem& system = fake.system;
    const auto drawn = [&] { return fake.drawn(); };
    fake.useTerminal({25, 80}, "\x1b[1;1R");
    initConsole();
    clearScreen();
    locate(10, 5);
    print(progressMessage);
    drawn();

    suspendConsole();
    const std::string suspended = drawn();
    EXPECT_TRUE(holds(suspended, "\x1b[11;1H\x1b[4 q\x1b[?25h")) << test.name;
    EXPECT_TRUE(consoleState().cursorVisible);

    // Added only now, because the query at the start could otherwise read this report too, and the
    // parser keeps the last complete one.
    system.terminalInput += test.answer;
    resumeConsole();
    const std::string resumed = drawn();
    EXPECT_TRUE(holds(resumed, "\x1b[6n")) << test.name;
    EXPECT_TRUE(holds(resumed, "\x1b[?25l")) << test.name;
    EXPECT_EQ(holds(resumed, "\x1b[1;24r"), test.scrolls) << test.name;
    EXPECT_FALSE(consoleState().cursorVisible) << test.name;
    EXPECT_EQ(printPosition(), test.resumed) << test.name;

    restoreConsole();
    EXPECT_TRUE(holds(drawn(), "\x1b[0 q\x1b[?25h")) << test.name;
    EXPECT_TRUE(consoleState().cursorVisible) << test.name;
  }
}

// A terminal that does not answer the cursor query keeps the run waiting for it once at most:
// after one query without an answer it is not asked again. One that answers is asked each time.
TEST(ConsoleSystemTest, ATerminalThatDoesNotAnswerIsAskedOnce) {
  struct Case {
    const char* name;
    std::string answerAtStart;
    std::string answerAfterCommand;
    int queries;
    int waitsRunOut;
  };
  // With no answer at the start, the first query runs out its wait and the second is never sent:
  // one query, one wait. When only the second goes unanswered, both are sent and just one wait
  // runs out.
  const Case cases[] = {
      {"answers both", "\x1b[3;1R", "\x1b[15;9R", 2, 0},
      {"answers neither", "", "", 1, 1},
      {"answers only at start", "\x1b[3;1R", "", 2, 1},
  };
  for (const Case& test : cases) {
    FakeConsoleSystem fake;
    FakeSystem& system = fake.system;
    fake.useTerminal({25, 80}, test.answerAtStart);
    initConsole();
    clearScreen();
    locate(10, 5);
    print(progressMessage);
    suspendConsole();
    system.terminalInput += test.answerAfterCommand;
    resumeConsole();
    restoreConsole();
    // Reads the whole output of the run rather than drawn(), so the queries of the start and of
    // the return from the command are counted together.
    const std::string& written = system.terminalOutput;
    int queries = 0;
    for (std::size_t at = written.find("\x1b[6n"); at != std::string::npos;
         at = written.find("\x1b[6n", at + 1)) {
      ++queries;
    }
    EXPECT_EQ(queries, test.queries) << test.name;
    EXPECT_EQ(system.terminalWaitsRunOut, test.waitsRunOut) << test.name;
  }
}

// While another job holds the terminal nothing is written to it, the terminal is not asked for
// its cursor, and the grid is kept: the first draw once the program has the terminal again
// brings it up to the grid whole.
TEST(ConsoleSystemTest, NothingIsWrittenWhileAnotherJobHoldsTheTerminal) {
  FakeConsoleSystem fake;
  FakeSystem& system = fake.system;
  fake.useTerminal({25, 80}, "\x1b[1;1R");
  initConsole();
  clearScreen();
  locate(10, 5);
  print(progressMessage);
  fake.drawn();

  system.inBackground = true;
  suspendConsole();
  resumeConsole();
  clearScreen();
  locate(10, 5);
  print(" Done.");
  // After " Done." the position is (11, 1), so the leading line end puts "report" on row 12.
  writeConsoleOutput("\r\nreport\r\n");
  EXPECT_EQ(fake.drawn(), "");
  EXPECT_EQ(system.terminalWaitsRunOut, 0) << "not asked, so not waited for";
  expectGrid({{10, 5, " Done."}, {12, 1, "report"}}, "the grid goes on");

  system.inBackground = false;
  // A move alone changes no cell, so any text in this output comes from the redraw: draws made in
  // the background mark the terminal's content as unknown, and the next draw sends every defined
  // cell again.
  locate(1, 1);
  const std::string back = fake.drawn();
  EXPECT_TRUE(holds(back, "Done.")) << back;
  EXPECT_TRUE(holds(back, "report")) << back;
  EXPECT_TRUE(holds(back, "\x1b[1;1H")) << back;

  system.inBackground = true;
  restoreConsole();
  EXPECT_EQ(fake.drawn(), "") << "the cursor is not shown on another job's screen";
}

TEST(ConsoleSystemTest, RedirectedOutputGetsTheLinesAndTheScreenNothing) {
  struct Case {
    const char* name;
    std::string before;  // written first as the system's console output
    std::string text;
    std::string written;
  };
  // The fit check also applies to redirected output, counted from the column where earlier output
  // ended: 11 bytes fill the row exactly and 12 get a line end first.
  const std::string left11(69, 'p');  // 11 columns left
  // Two tabs lead to column 17 and leave 64 columns. Seven letters and a tab lead only to column 9
  // and leave 72, so a tab counts up to its stop, not always as eight columns. A carriage return
  // or a line feed on its own is written as a full line end.
  const Case cases[] = {
      {"three bytes", "", "abc", "abc\r\n"},
      {"empty", "", "", "\r\n"},
      {"line ends inside", "", "a\rb\nc", "a\r\nb\r\nc\r\n"},
      {"fits after output", left11, "0123456789A", left11 + "0123456789A\r\n"},
      {"one over after output", left11, "0123456789AB", left11 + "\r\n0123456789AB\r\n"},
      {"tab stops count", "\t\t", std::string(64, 't'), "\t\t" + std::string(64, 't') + "\r\n"},
      {"tab stops count, one over", "\t\t", std::string(65, 't'),
       "\t\t\r\n" + std::string(65, 't') + "\r\n"},
      {"tab from between stops", "abcdefg\t", std::string(72, 't'),
       "abcdefg\t" + std::string(72, 't') + "\r\n"},
  };
  FakeConsoleSystem fake;
  FakeSystem& system = fake.system;
  for (const Case& test : cases) {
    system.standardOutput.clear();
    // Starts the column count of the redirected output afresh; without it a case would go on from
    // the column the previous one reached.
    initConsole();
    ASSERT_TRUE(consoleState().outputRedirected);
    if (!test.before.empty()) writeConsoleOutput(test.before);
    print(test.text);
    EXPECT_EQ(system.standardOutput, test.written) << test.name;
    expectGrid({}, test.name);
    EXPECT_FALSE(consoleState().screenUsed) << test.name;
  }
  clearScreen();
  EXPECT_TRUE(consoleState().screenUsed) << "clear acts on the screen";
}

TEST(ConsoleSystemTest, RedirectedWriteFailuresAreNotReported) {
  FakeConsoleSystem fake;
  FakeSystem& system = fake.system;
  initConsole();
  // The first write fails, so "lost" is dropped without an error and is not tried again by the
  // next print.
  system.failNth(FakeSystem::Call::write, 1, EIO);
  EXPECT_EQ(errorOf([] { print("lost"); }), std::nullopt);
  system.shortWriteNth(2, 2);
  EXPECT_EQ(errorOf([] { print("abc"); }), std::nullopt);
  EXPECT_EQ(system.standardOutput, "abc\r\n") << "the rest of a cut-short write follows";
  // Redirected lines do not move the print position on the screen, whether they were written or
  // lost.
  EXPECT_EQ(printPosition(), (Position{1, 1}));
}

}  // namespace
}  // namespace kb
