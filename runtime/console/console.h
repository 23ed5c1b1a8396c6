// The console: a grid of character cells with attributes, a print position, a text view that
// scrolls, and a hidden cursor. The grid is the model; after each operation the terminal is told
// what changed.
#pragma once

#include <string_view>

#include "runtime/console/cell_grid.h"
#include "runtime/errors/call_site.h"
#include "runtime/text/text.h"

namespace kb {

struct ConsoleState {
  int rows = 25;
  int columns = 80;
  CellRows cells{};
  int row = 1;     // print position
  int column = 1;  // 1 .. columns + 1 (columns + 1: a wrap is pending)
  bool cursorVisible = false;
  int cursorRow = 1;  // where the display cursor stands
  int cursorColumn = 1;
  bool outputRedirected = false;  // standard output was not the console at start
  bool inputRedirected = false;   // standard input was not the console at start
  int outputColumn = 1;           // column of the next byte on the redirected standard output
  bool pendingScroll = false;     // the first operation that touches the screen scrolls first
  bool screenUsed = false;        // some operation has touched the screen since the start
};

// Sets the console up from the terminal (or in memory when there is none). Touches nothing.
void initConsole();
void clearScreen(CallSite site = CallSite::here());
// 5 "Illegal function call" for a row outside 1..rows or a column outside 1..columns.
void locate(int row, int column, CallSite site = CallSite::here());
// Prints the text at the print position, then a line end (to standard output when redirected).
void printLine(const Text& text, CallSite site = CallSite::here());
// Hands the screen to an external command: cursor shown, underline shape, at the print position.
void suspendConsole();
// Takes the screen back where the command left the cursor; the cursor is hidden again.
void resumeConsole();
// Gives the screen back at program end: cursor shown with the start-up shape, modes as found.
void restoreConsole();

// Writes bytes of the error report or the key prompt as the system's console output would:
// on the screen when standard output is the console, else to standard output. A line end
// moves the print position to column 1 of the next row, never below the bottom row of the
// text view, without scrolling.
void writeConsoleOutput(std::string_view bytes);

const ConsoleState& consoleState();
// The console's record as at program start (resetRunTimeRecords).
void resetConsoleRecord();

// A console set up without a terminal, in memory only, for tests: the geometry, the redirection
// flags and the display cursor's position at start are given instead of read from the system.
// The start-up rules apply as for initConsole (a cursor on the last row starts the print
// position one row higher, with a scroll pending).
struct ConsoleSetup {
  int rows = 25;
  int columns = 80;
  bool outputRedirected = false;
  bool inputRedirected = false;
  int cursorRow = 1;
  int cursorColumn = 1;
};
void initConsoleInMemory(const ConsoleSetup& setup);
bool standardOutputIsConsole();
bool standardInputIsConsole();

}  // namespace kb
