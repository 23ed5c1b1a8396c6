#include "runtime/console/console.h"

#include <algorithm>
#include <optional>
#include <string>

#include "runtime/console/terminal.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/held_output.h"
#include "runtime/system/system.h"

namespace kb {
namespace {

constexpr int standardOutput = 1;
constexpr int standardInput = 0;
constexpr int tabWidth = 8;

struct ConsoleRecord {
  ConsoleState state;
  DefinedCells defined{};
  ScreenChanges changes;
};

ConsoleRecord console;

ConsoleState& state() {
  return console.state;
}
int textViewBottom() {
  return console.state.rows - 1;
}

void blankRow(int row) {
  state().cells[row - 1].fill(Cell{});
  console.defined[row - 1].fill(true);
}

void scrollTextView() {
  const int bottom = textViewBottom();
  for (int row = 1; row < bottom; ++row) {
    state().cells[row - 1] = state().cells[row];
    console.defined[row - 1] = console.defined[row];
  }
  blankRow(bottom);
  ++console.changes.scrolls;
}

void blankScreen() {
  for (int row = 1; row <= state().rows; ++row) blankRow(row);
  console.changes.erased = true;
  console.changes.scrolls = 0;
}

// Places the hidden display cursor at the print position (a pending wrap stands in the last
// column).
void placeCursor() {
  state().cursorRow = state().row;
  state().cursorColumn = std::min(state().column, state().columns);
}

void moveTo(int row, int column) {
  state().row = row;
  state().column = column;
  placeCursor();
}

// Line end and new line: column 1 of the next row; from the bottom row of the text view, or
// from the last row below it, the text view scrolls instead.
void newLine() {
  state().column = 1;
  if (state().row == state().rows) state().row = textViewBottom();
  if (state().row == textViewBottom()) {
    scrollTextView();
  } else {
    ++state().row;
  }
  placeCursor();
}

void storeByte(char byte) {
  Cell& cell = state().cells[state().row - 1][state().column - 1];
  cell = Cell{byte, normalAttribute};
  console.defined[state().row - 1][state().column - 1] = true;
  ++state().column;
}

// The character rule: a pending wrap makes a new line first.
void putCharacter(char byte) {
  if (state().column == state().columns + 1) newLine();
  storeByte(byte);
}

void moveRight() {
  if (state().column < state().columns) {
    moveTo(state().row, state().column + 1);
  } else if (state().row < textViewBottom()) {
    moveTo(state().row + 1, 1);
  }
}

void moveLeft() {
  if (state().column > 1) {
    moveTo(state().row, state().column - 1);
  } else if (state().row != 1 && state().row != state().rows) {
    moveTo(state().row - 1, state().columns);
  }
}

void moveUp() {
  if (state().row != 1 && state().row != state().rows) moveTo(state().row - 1, state().column);
}

void moveDown() {
  if (state().row < textViewBottom()) moveTo(state().row + 1, state().column);
}

// One byte of a printed text: the control bytes of the table act, every other byte is shown.
void printByte(unsigned char byte) {
  switch (byte) {
    case 7:
      ++console.changes.bells;
      return;
    case 9:
      do {
        putCharacter(' ');
      } while ((state().column - 1) % tabWidth != 0);
      return;
    case 10:
    case 13:
      newLine();
      return;
    case 11:
      moveTo(1, 1);
      return;
    case 12:
      blankScreen();
      moveTo(1, 1);
      return;
    case 28:
      moveRight();
      return;
    case 29:
      moveLeft();
      return;
    case 30:
      moveUp();
      return;
    case 31:
      moveDown();
      return;
    default:
      putCharacter(static_cast<char>(byte));
      return;
  }
}

bool holdsControlByte(std::string_view bytes) {
  return std::any_of(bytes.begin(), bytes.end(),
                     [](char byte) { return static_cast<unsigned char>(byte) < 32; });
}

int columnsLeft() {
  return state().columns - state().column + 1;
}

// Starts an operation that touches the screen: the scroll left pending by the start-up comes
// first. A terminal has no graphics mode, so the text-mode switch of the start-up is never due.
void beginScreenOperation() {
  console.changes = ScreenChanges{};
  state().screenUsed = true;
  if (state().pendingScroll) {
    state().pendingScroll = false;
    scrollTextView();
  }
}

void showOnScreen() {
  const ConsoleState& shown = console.state;
  drawScreen(GridPicture{shown.rows, shown.columns, shown.cells, console.defined,
                         CellPosition{shown.cursorRow, shown.cursorColumn}},
             console.changes);
}

void advanceOutputColumn(unsigned char byte) {
  int& column = state().outputColumn;
  if (byte == 9) {
    column = ((column - 1) / tabWidth + 1) * tabWidth + 1;
  } else if (byte >= 10 && byte <= 13) {
    column = 1;
  } else {
    ++column;
  }
}

void printRedirected(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 4);
  const int left = state().columns - state().outputColumn + 1;
  if (static_cast<long>(bytes.size()) > left && state().outputColumn != 1) {
    out += "\r\n";
    state().outputColumn = 1;
  }
  for (const char byte : bytes) {
    if (byte == '\r' || byte == '\n') {
      out += "\r\n";
    } else {
      out += byte;
    }
    advanceOutputColumn(static_cast<unsigned char>(byte));
  }
  out += "\r\n";
  state().outputColumn = 1;
  writeAll(systemInForce(), standardOutput, out);
}

// The line moves of the system's console output (the error report and the key prompt): the print
// position goes to the next row but never below the text view. On the screen the output itself
// scrolls the text view when it is already on its bottom row, as a line of the system's output
// would, so that no line of a report is written over the one before it; the last row never
// moves. Output that goes to a redirected standard output moves the print position only.
void systemLineFeed(bool onScreen) {
  if (state().row < textViewBottom()) {
    ++state().row;
    return;
  }
  if (state().row == textViewBottom() && onScreen) scrollTextView();
  state().row = textViewBottom();
}

void systemCharacter(char byte) {
  if (state().column == state().columns + 1) {
    state().column = 1;
    systemLineFeed(true);
  }
  storeByte(byte);
}

void startAt(int cursorRow, int cursorColumn) {
  state().row = std::clamp(cursorRow, 1, state().rows);
  state().column = std::clamp(cursorColumn, 1, state().columns);
  if (state().row == state().rows) {
    state().row = textViewBottom();
    state().pendingScroll = true;
  }
  placeCursor();
}

int rowsFor(int terminalRows) {
  return terminalRows == 43 || terminalRows == 50 ? terminalRows : 25;
}
int columnsFor(int terminalColumns) {
  return terminalColumns == 40 ? 40 : 80;
}

}  // namespace

void resetConsoleRecord() {
  console = ConsoleRecord{};
}

void initConsole() {
  resetConsoleRecord();
  state().outputRedirected = !systemInForce().isTerminal(standardOutput);
  state().inputRedirected = !systemInForce().isTerminal(standardInput);
  WindowSize size{};
  if (!openScreen(size)) {
    startAt(1, 1);
    return;
  }
  state().rows = rowsFor(size.rows);
  state().columns = columnsFor(size.columns);
  const std::optional<CellPosition> cursor = askCursorPosition();
  if (cursor) {
    startAt(cursor->row, cursor->column);
  } else {
    startAt(1, 1);
  }
}

void initConsoleInMemory(const ConsoleSetup& setup) {
  forgetScreen();
  resetConsoleRecord();
  state().rows = std::clamp(setup.rows, 2, maxConsoleRows);
  state().columns = std::clamp(setup.columns, 1, maxConsoleColumns);
  state().outputRedirected = setup.outputRedirected;
  state().inputRedirected = setup.inputRedirected;
  startAt(setup.cursorRow, setup.cursorColumn);
}

void clearScreen(CallSite site) {
  writeHeldOutput();  // what the screen shows comes after what the files were given
  const StatementScope statement(site);
  beginScreenOperation();
  blankScreen();
  moveTo(1, 1);
  showOnScreen();
}

void locate(int row, int column, CallSite site) {
  writeHeldOutput();  // what the screen shows comes after what the files were given
  const StatementScope statement(site);
  if (row < 1 || row > state().rows || column < 1 || column > state().columns) {
    raiseRunTimeError(error::illegalFunctionCall);
  }
  beginScreenOperation();
  moveTo(row, column);
  showOnScreen();
}

void printLine(const Text& text, CallSite site) {
  writeHeldOutput();  // what the screen shows comes after what the files were given
  const StatementScope statement(site);
  const std::string_view bytes = text.bytes();
  if (state().outputRedirected) {
    printRedirected(bytes);
    return;
  }
  beginScreenOperation();
  if (static_cast<long>(bytes.size()) > columnsLeft() && state().column != 1) newLine();
  if (static_cast<long>(bytes.size()) <= columnsLeft() && !holdsControlByte(bytes)) {
    // Fits on the line and holds nothing that acts: stored in one pass.
    auto& row = state().cells[state().row - 1];
    const int first = state().column - 1;
    std::transform(bytes.begin(), bytes.end(), row.begin() + first, [](char byte) {
      return Cell{byte, normalAttribute};
    });
    std::fill_n(console.defined[state().row - 1].begin() + first, bytes.size(), true);
    state().column += static_cast<int>(bytes.size());
  } else {
    for (const char byte : bytes) printByte(static_cast<unsigned char>(byte));
  }
  newLine();
  showOnScreen();
}

void suspendConsole() {
  beginScreenOperation();
  placeCursor();
  if (console.changes.scrolls > 0) showOnScreen();
  state().cursorVisible = true;
  showCursorForCommand(CellPosition{state().cursorRow, state().cursorColumn});
}

void resumeConsole() {
  beginScreenOperation();
  // The command may have drawn anywhere: what the terminal shows is no longer known.
  for (auto& row : console.defined) row.fill(false);
  forgetShownCells();
  const std::optional<CellPosition> cursor = askCursorPosition();
  if (cursor) {
    moveTo(std::clamp(cursor->row, 1, state().rows),
           std::clamp(cursor->column, 1, state().columns));
  } else {
    moveTo(state().cursorRow, state().cursorColumn);
  }
  state().cursorVisible = false;
  if (state().row == state().rows) newLine();
  showOnScreen();
}

void restoreConsole() {
  placeCursor();
  state().cursorVisible = true;
  showCursorAtEnd(CellPosition{state().cursorRow, state().cursorColumn});
}

void writeConsoleOutput(std::string_view bytes) {
  if (state().outputRedirected) {
    writeAll(systemInForce(), standardOutput, bytes);
    for (const char byte : bytes) {
      advanceOutputColumn(static_cast<unsigned char>(byte));
      if (byte == '\r') state().column = 1;
      if (byte == '\n') systemLineFeed(false);
    }
    return;
  }
  beginScreenOperation();
  for (const char byte : bytes) {
    if (byte == '\r') {
      state().column = 1;
    } else if (byte == '\n') {
      systemLineFeed(true);
    } else if (byte == '\a') {
      ++console.changes.bells;
    } else {
      systemCharacter(byte);
    }
  }
  placeCursor();
  showOnScreen();
}

const ConsoleState& consoleState() {
  return console.state;
}
bool standardOutputIsConsole() {
  return !console.state.outputRedirected;
}
bool standardInputIsConsole() {
  return !console.state.inputRedirected;
}

}  // namespace kb
