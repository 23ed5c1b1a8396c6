// The screen on a terminal: draws the console's cell grid with VT100/xterm control sequences,
// asks the terminal where its cursor stands, and gives the cursor back at the end. The screen is
// the controlling terminal when it can be opened, else standard output when that is a terminal,
// else there is none and the grid lives in memory only.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "runtime/console.h"
#include "runtime/system.h"

namespace kb {

// Whether each cell of the grid holds what the program put there (written, cleared, or moved
// there by a scroll). Cells that the program has not defined show whatever the terminal had,
// and the screen leaves them alone.
using DefinedCells = std::array<std::array<bool, maxConsoleColumns>, maxConsoleRows>;

// What one console operation did besides changing cells.
struct ScreenChanges {
  bool erased = false;  // the whole screen was blanked (the terminal beyond the grid too)
  int scrolls = 0;      // text-view scrolls after the last erase
  int bells = 0;
};

struct ScreenPosition {
  int row = 1;
  int column = 1;
};

// Opens the screen; true when there is one. Takes its size as `size` (0 by 0 when there is no
// screen).
bool openScreen(WindowSize& size);
bool haveScreen();
// Leaves the screen alone from now on (the grid lives in memory only); the descriptor stays open.
void forgetScreen();

// Asks the terminal for its cursor position, waiting at most `milliseconds` for the answer.
// Echo and line editing are off while it waits, and are put back before it returns.
std::optional<ScreenPosition> askCursorPosition(int milliseconds = 100);

// Brings the terminal up to the grid after an operation: the erase and scrolls of `changes`
// first, then every defined cell that differs from what the terminal shows, then the bell, then
// the hidden cursor at its place. One write.
void drawScreen(const ConsoleState& state, const DefinedCells& defined,
                const ScreenChanges& changes);

// Forgets what the terminal shows: someone else (an external command) may have drawn on it.
void forgetShownCells();

// Shows the cursor at `position` with the underline shape, for an external command. The next
// drawScreen hides it again.
void showCursorForCommand(ScreenPosition position);
// Shows the cursor at `position` with the terminal's own default shape, at program end.
void showCursorAtEnd(ScreenPosition position);

// Shows the cursor, resets any scroll region and puts back terminal modes changed for a
// cursor query. Uses only write(2) and tcsetattr on values saved beforehand.
void emergencyRestoreScreen();

// The UTF-8 form of the code page 437 glyph of a cell's byte (byte 0 as a blank).
std::string_view glyphOf(unsigned char byte);

}  // namespace kb
