// The screen on a terminal: draws the console's cell grid with VT100/xterm control sequences,
// asks the terminal where its cursor stands, waits for the key of the key prompt, and gives the
// terminal back at the end, on a stop and on a signal that ends the program. The screen is the
// controlling terminal when it can be opened, else standard output when that is a terminal,
// else there is none and the grid lives in memory only.
#pragma once

#include <optional>

#include "runtime/console/cell_grid.h"
#include "runtime/system/system.h"

namespace kb {

// Nothing is written to the screen while another job holds the terminal (the program runs in
// the background): what would have been drawn is kept for the redraw when the program has the
// terminal again.

// Opens the screen; true when there is one. Takes its size as `size` (0 by 0 when there is no
// screen).
bool openScreen(WindowSize& size);
// Leaves the screen alone from now on (the grid lives in memory only); the descriptor stays open.
void forgetScreen();

// Asks the terminal for its cursor position, waiting at most `milliseconds` for the answer.
// Echo and line editing are off while it waits, and are put back before it returns. Nothing
// when the program is in the background, and without asking once a query went unanswered.
std::optional<CellPosition> askCursorPosition(int milliseconds = 100);

// Brings the terminal up to the grid after an operation: the erase and scrolls of `changes`
// first, then every defined cell that differs from what the terminal shows, then the bell, then
// the hidden cursor at its place. One write.
void drawScreen(const GridPicture& picture, const ScreenChanges& changes);

// Forgets what the terminal shows: someone else (an external command) may have drawn on it.
void forgetShownCells();

// Shows the cursor at `position` with the underline shape, for an external command. The next
// drawScreen hides it again; a continue after a stop meanwhile shows it with that shape again.
void showCursorForCommand(CellPosition position);
// Shows the cursor at `position` with the terminal's own default shape, at program end.
void showCursorAtEnd(CellPosition position);

// The key prompt's wait: one byte from standard input with echo, line editing and the signal
// keys off, the modes put back after. An end of input or a failed read ends the wait as a key
// would. In the background the system stops the program until it is in the foreground again.
void waitForKey();

// For the signal handlers; each uses only write(2), tcgetpgrp, sigaction, sigprocmask and
// tcsetattr on values saved beforehand, and writes nothing while another job holds the terminal.
// Shows the cursor with its default shape, resets any scroll region and puts back the modes
// that the cursor query or the key wait changed.
void emergencyRestoreTerminal();
// True when the program's process group has the terminal (a stop or a resume may draw), or the
// terminal has no job control for this process.
bool terminalIsForeground();
// After a continue: the modes that the cursor query or the key wait changed, set again. In the
// background, under a shell with job control, the system stops the program at this until it is
// continued in the foreground (the shell's fg), as it stops a background job that reads its
// terminal.
void takeTerminalModesAgain();
// After a stop, in the foreground: while the program holds the screen the cursor hidden again
// and the grid drawn anew as it stood after the last drawScreen; while the external command
// holds it, the command's cursor shown again. Nothing in the background.
void redrawTerminalAfterStop();
// Both, for a stop that the system did not carry out.
void resumeTerminalAfterStop();

}  // namespace kb
