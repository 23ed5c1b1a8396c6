#include "runtime/console/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "runtime/console/code_page_glyphs.h"

namespace kb {
namespace {

// What the terminal shows in one cell of the grid, as far as the screen knows it.
struct ShownCell {
  char byte = ' ';
  bool known = false;
};

struct ScreenRecord {
  int fd = -1;
  WindowSize size{};
  std::array<std::array<ShownCell, maxConsoleColumns>, maxConsoleRows> shown{};
  bool cursorHidden = false;
  // False once a cursor query went unanswered: the terminal is not asked again, so a run waits
  // for an answer at most once.
  bool answersQueries = true;
};

ScreenRecord screen;

// What the signal handlers read: plain values, written before the flag that makes them count.
struct HandlerRecord {
  volatile std::sig_atomic_t fd = -1;            // the screen's descriptor
  volatile std::sig_atomic_t screenHeld = 0;     // the program hides the cursor and draws
  volatile std::sig_atomic_t commandCursor = 0;  // the cursor is shown for the external command
  volatile std::sig_atomic_t shownUnknown = 0;   // a stop may have let others draw
  volatile std::sig_atomic_t modesChanged = 0;   // `modesBefore` is to be put back
  int modesFd = -1;
  termios modesBefore{};
  termios modesChangedTo{};
  // The whole grid as it stood after the last drawScreen, for a redraw after a stop: the
  // buffer `redrawReady` names is complete and left alone while the other one is built.
  std::array<std::string, 2> redraw;
  volatile std::sig_atomic_t redrawReady = -1;
};

HandlerRecord handlers;

constexpr std::string_view normalAttributeSequence = "\x1b[0m";
constexpr std::string_view hideCursorSequence = "\x1b[?25l";
constexpr std::string_view showCursorSequence = "\x1b[?25h";
constexpr std::string_view resetScrollRegionSequence = "\x1b[r";
constexpr std::string_view eraseDisplaySequence = "\x1b[2J";
constexpr std::string_view underlineShapeSequence = "\x1b[4 q";
constexpr std::string_view defaultShapeSequence = "\x1b[0 q";
constexpr std::string_view cursorQuerySequence = "\x1b[6n";
// The cursor of the external command, shown again after a stop.
constexpr char commandCursorSequence[] = "\x1b[4 q\x1b[?25h";
// Saves the cursor, resets the scroll region (which homes the cursor), puts the cursor back,
// then gives it its default shape and shows it.
constexpr char emergencySequence[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0 q\x1b[?25h";

// The largest redraw: every cell of the largest grid in the longest glyph, with a move per row.
constexpr std::size_t largestRedraw = maxConsoleRows * (maxConsoleColumns * 3 + 12) + 32;

// write(2) of every byte, for the signal handlers: the seam's writeAll goes through a virtual
// call on whatever system is in force, which a handler may not rely on.
void writeAllRaw(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void setCursorHidden(bool hidden) {
  screen.cursorHidden = hidden;
  handlers.screenHeld = hidden ? 1 : 0;
  if (hidden) handlers.commandCursor = 0;
}

// True when the program may write to the screen now: while another job holds the terminal
// nothing is written to it (the shell's screen is the shell's), and the grid is drawn anew
// when the program has it again.
bool screenWritable() {
  return screen.fd >= 0 && systemInForce().inForeground(screen.fd);
}

// The handlers' test: the program's group holds the terminal `fd`, or `fd` is a terminal
// without job control for this process.
bool groupHolds(int fd) {
  const pid_t front = ::tcgetpgrp(fd);
  return front < 0 || front == ::getpgrp();
}

// True when a change of the terminal's modes from the background stops the program: SIGTTOU
// has its default action and is not blocked, as under a shell with job control. Otherwise the
// change would be made on the terminal of whoever holds it.
bool backgroundModeChangeStops() {
  struct sigaction action {};
  if (::sigaction(SIGTTOU, nullptr, &action) != 0) return false;
  if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL) return false;
  sigset_t blocked;
  sigemptyset(&blocked);
  return ::sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGTTOU) == 0;
}

// Changes the modes of `fd` to `changed` until putModesBack; a signal meanwhile puts `before`
// back first. False when the modes could not be set.
bool changeModes(int fd, const termios& before, const termios& changed) {
  handlers.modesFd = fd;
  handlers.modesBefore = before;
  handlers.modesChangedTo = changed;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  handlers.modesChanged = 1;
  if (systemInForce().setTerminalModes(fd, changed)) return true;
  handlers.modesChanged = 0;
  return false;
}

void putModesBack() {
  systemInForce().setTerminalModes(handlers.modesFd, handlers.modesBefore);
  handlers.modesChanged = 0;
}

void appendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void appendCursorPlace(std::string& out, CellPosition position) {
  appendMove(out, std::clamp(position.row, 1, screen.size.rows),
             std::clamp(position.column, 1, screen.size.columns));
}

// The last complete "ESC [ row ; column R" in `answer`.
std::optional<CellPosition> parseCursorReport(std::string_view answer) {
  std::optional<CellPosition> found;
  std::size_t start = answer.find("\x1b[");
  while (start != std::string_view::npos) {
    std::size_t at = start + 2;
    int numbers[2] = {0, 0};
    bool complete = false;
    for (int which = 0; which < 2; ++which) {
      const std::size_t digitsFrom = at;
      while (at < answer.size() && answer[at] >= '0' && answer[at] <= '9' && at - digitsFrom < 5) {
        numbers[which] = numbers[which] * 10 + (answer[at] - '0');
        ++at;
      }
      if (at == digitsFrom || at >= answer.size()) break;
      const char expected = which == 0 ? ';' : 'R';
      if (answer[at] != expected) break;
      ++at;
      complete = which == 1;
    }
    if (complete) found = CellPosition{numbers[0], numbers[1]};
    start = answer.find("\x1b[", start + 2);
  }
  return found;
}

// Moves what the terminal shows up by `count` rows within rows 1..bottom, as the terminal does
// for the line feeds at the bottom of a scroll region; the rows coming in are blank.
void scrollShownCells(int bottom, int count) {
  for (int row = 1; row <= bottom; ++row) {
    const int from = row + count;
    if (from <= bottom) {
      screen.shown[row - 1] = screen.shown[from - 1];
    } else {
      screen.shown[row - 1].fill(ShownCell{' ', true});
    }
  }
}

void appendScrolls(std::string& out, int textViewBottom, int scrolls) {
  const int bottom = std::min(textViewBottom, screen.size.rows);
  if (bottom < 2) {
    forgetShownCells();
    return;
  }
  const int count = std::min(scrolls, bottom);
  out += "\x1b[1;";
  out += std::to_string(bottom);
  out += 'r';
  appendMove(out, bottom, 1);
  out.append(static_cast<std::size_t>(count), '\n');
  out += resetScrollRegionSequence;
  scrollShownCells(bottom, count);
}

// A short run of cells that the terminal already shows is drawn again rather than jumped over
// with a cursor move, which would take more bytes. Only cells the program defined are drawn.
bool bridgeGap(std::string& out, const GridPicture& picture, int row, int from, int to) {
  constexpr int longestBridge = 4;
  if (from < 0 || to < from || to - from > longestBridge) return false;
  for (int column = from; column < to; ++column) {
    if (!picture.defined[row][column]) return false;
  }
  for (int column = from; column < to; ++column) {
    out += glyphOf(static_cast<unsigned char>(picture.cells[row][column].byte));
  }
  return true;
}

int drawnRows(const GridPicture& picture) {
  return std::min(picture.rows, screen.size.rows);
}
int drawnColumns(const GridPicture& picture) {
  return std::min(picture.columns, screen.size.columns);
}

void appendChangedCells(std::string& out, const GridPicture& picture) {
  for (int row = 0; row < drawnRows(picture); ++row) {
    int terminalColumn = -1;  // where the terminal's cursor stands in this row, if known
    for (int column = 0; column < drawnColumns(picture); ++column) {
      const char byte = picture.cells[row][column].byte;
      ShownCell& shown = screen.shown[row][column];
      if (!picture.defined[row][column] || (shown.known && shown.byte == byte)) continue;
      if (terminalColumn != column && !bridgeGap(out, picture, row, terminalColumn, column)) {
        appendMove(out, row + 1, column + 1);
      }
      out += glyphOf(static_cast<unsigned char>(byte));
      shown = ShownCell{byte, true};
      // After the terminal's last column a wrap is pending: only a move is safe then.
      terminalColumn = column + 1 < screen.size.columns ? column + 1 : -1;
    }
  }
}

// Builds the redraw of every defined cell into the buffer that is not ready, then makes it the
// ready one. A handler that runs meanwhile still finds the previous one whole.
void prepareRedraw(const GridPicture& picture) {
  const int building = handlers.redrawReady == 0 ? 1 : 0;
  std::string& out = handlers.redraw[static_cast<std::size_t>(building)];
  out.clear();
  out += normalAttributeSequence;
  out += hideCursorSequence;
  for (int row = 0; row < drawnRows(picture); ++row) {
    bool placed = false;
    for (int column = 0; column < drawnColumns(picture); ++column) {
      if (!picture.defined[row][column]) {
        placed = false;
        continue;
      }
      if (!placed) appendMove(out, row + 1, column + 1);
      out += glyphOf(static_cast<unsigned char>(picture.cells[row][column].byte));
      placed = column + 1 < screen.size.columns;
    }
  }
  appendCursorPlace(out, picture.cursor);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  handlers.redrawReady = building;
}

// Shows the cursor at `position` with the shape that `shapeSequence` sets, any scroll region
// reset first.
void showCursorShaped(CellPosition position, std::string_view shapeSequence) {
  if (screen.fd < 0) return;
  setCursorHidden(false);
  if (!screenWritable()) return;
  std::string out(resetScrollRegionSequence);
  appendCursorPlace(out, position);
  out += shapeSequence;
  out += showCursorSequence;
  writeAll(systemInForce(), screen.fd, out);
}

}  // namespace

bool openScreen(WindowSize& size) {
  forgetScreen();
  int fd = systemInForce().openTerminal();
  if (fd >= 0) {
    systemInForce().clearNonBlocking(fd);  // writes wait for a slow terminal rather than fail
  } else if (systemInForce().isTerminal(1)) {
    fd = 1;
  }
  if (fd < 0) {
    size = WindowSize{};
    return false;
  }
  WindowSize measured{};
  if (!systemInForce().windowSize(fd, measured)) measured = WindowSize{};
  if (measured.rows <= 0) measured.rows = 25;
  if (measured.columns <= 0) measured.columns = 80;
  screen.fd = fd;
  screen.size = measured;
  for (std::string& buffer : handlers.redraw) buffer.reserve(largestRedraw);
  handlers.fd = fd;
  size = measured;
  return true;
}

void forgetScreen() {
  handlers.fd = -1;
  handlers.screenHeld = 0;
  handlers.commandCursor = 0;
  handlers.redrawReady = -1;
  handlers.shownUnknown = 0;
  screen = ScreenRecord{};
}

std::optional<CellPosition> askCursorPosition(int milliseconds) {
  if (!screen.answersQueries || !screenWritable()) return std::nullopt;
  termios before{};
  if (!systemInForce().terminalModes(screen.fd, before)) return std::nullopt;
  termios quiet = before;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (!changeModes(screen.fd, before, quiet)) return std::nullopt;
  writeAll(systemInForce(), screen.fd, cursorQuerySequence);
  std::string answer;
  std::optional<CellPosition> position;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!position) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0 || !systemInForce().waitReadable(screen.fd, static_cast<int>(left))) break;
    char buffer[64];
    const long got = systemInForce().read(screen.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    position = parseCursorReport(answer);
  }
  putModesBack();
  if (!position) screen.answersQueries = false;
  return position;
}

void drawScreen(const GridPicture& picture, const ScreenChanges& changes) {
  if (screen.fd < 0) return;
  if (!screenWritable()) {
    // Drawn whole by the continue that gives the terminal back, and by the next draw.
    setCursorHidden(true);
    handlers.shownUnknown = 1;
    prepareRedraw(picture);
    return;
  }
  if (handlers.shownUnknown != 0) {
    handlers.shownUnknown = 0;
    forgetShownCells();
  }
  std::string out(normalAttributeSequence);
  if (!screen.cursorHidden) {
    out += hideCursorSequence;
    setCursorHidden(true);
  }
  if (changes.erased) {
    out += eraseDisplaySequence;
    for (auto& row : screen.shown) row.fill(ShownCell{' ', true});
  }
  if (changes.scrolls > 0) appendScrolls(out, picture.rows - 1, changes.scrolls);
  appendChangedCells(out, picture);
  out.append(static_cast<std::size_t>(changes.bells), '\a');
  appendCursorPlace(out, picture.cursor);
  writeAll(systemInForce(), screen.fd, out);  // a failed write leaves the grid right in memory
  prepareRedraw(picture);
}

void forgetShownCells() {
  for (auto& row : screen.shown) row.fill(ShownCell{});
}

void showCursorForCommand(CellPosition position) {
  showCursorShaped(position, underlineShapeSequence);
  handlers.commandCursor = screen.fd >= 0 ? 1 : 0;
}

void showCursorAtEnd(CellPosition position) {
  showCursorShaped(position, defaultShapeSequence);
  handlers.commandCursor = 0;
}

void waitForKey() {
  termios before{};
  const bool haveModes = systemInForce().terminalModes(0, before);
  if (haveModes) {
    termios raw = before;
    // Every key ends the wait: the keys that would send a signal or stop the output are keys
    // like any other here.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    raw.c_iflag &= static_cast<tcflag_t>(~IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    changeModes(0, before, raw);
  }
  if (systemInForce().waitReadable(0, -1)) {
    char key = 0;
    systemInForce().read(0, &key, 1);
  }
  if (haveModes) putModesBack();
}

void emergencyRestoreTerminal() {
  if (!terminalIsForeground()) return;
  const int fd = static_cast<int>(handlers.fd);
  if (fd >= 0) writeAllRaw(fd, emergencySequence, sizeof emergencySequence - 1);
  if (handlers.modesChanged != 0) ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.modesBefore);
}

bool terminalIsForeground() {
  const int fd = handlers.fd >= 0             ? static_cast<int>(handlers.fd)
                 : handlers.modesChanged != 0 ? handlers.modesFd
                                              : -1;
  return fd >= 0 && groupHolds(fd);
}

void takeTerminalModesAgain() {
  if (handlers.modesChanged == 0) return;
  // Set without a look at who holds the terminal when the system may stop the program for it:
  // in the background it stops the program here, at once with its own test of the foreground
  // group, until the shell's fg continues it in front. A program that only looked would wait on
  // with the shell's modes when continued in the background by someone else, since the shell
  // sends no continue at fg to a job that it has seen running.
  if (backgroundModeChangeStops() || terminalIsForeground()) {
    ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.modesChangedTo);
  }
}

void redrawTerminalAfterStop() {
  if (!terminalIsForeground()) return;
  const int fd = static_cast<int>(handlers.fd);
  if (fd < 0) return;
  if (handlers.commandCursor != 0) {
    // The external command holds the screen: only its cursor is given back.
    writeAllRaw(fd, commandCursorSequence, sizeof commandCursorSequence - 1);
    return;
  }
  if (handlers.screenHeld == 0) return;
  // Whatever the shell drew meanwhile is drawn over; the next drawScreen draws every defined
  // cell again in case the stop came in the middle of one.
  handlers.shownUnknown = 1;
  const int ready = static_cast<int>(handlers.redrawReady);
  if (ready < 0) {
    writeAllRaw(fd, hideCursorSequence.data(), hideCursorSequence.size());
    return;
  }
  const std::string& redraw = handlers.redraw[static_cast<std::size_t>(ready)];
  writeAllRaw(fd, redraw.data(), redraw.size());
}

void resumeTerminalAfterStop() {
  takeTerminalModesAgain();
  redrawTerminalAfterStop();
}

}  // namespace kb
