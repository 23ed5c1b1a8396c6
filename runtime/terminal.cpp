#include "runtime/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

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
};

ScreenRecord screen;

// Read by the emergency restore, which may run in a signal handler: plain values only.
volatile std::sig_atomic_t emergencyFd = -1;
volatile std::sig_atomic_t queryModesInForce = 0;
termios modesBeforeQuery{};

constexpr std::string_view normalAttributeSequence = "\x1b[0m";
constexpr std::string_view hideCursorSequence = "\x1b[?25l";
constexpr std::string_view showCursorSequence = "\x1b[?25h";
constexpr std::string_view resetScrollRegionSequence = "\x1b[r";
constexpr std::string_view eraseDisplaySequence = "\x1b[2J";
constexpr std::string_view underlineShapeSequence = "\x1b[4 q";
constexpr std::string_view defaultShapeSequence = "\x1b[0 q";
constexpr std::string_view cursorQuerySequence = "\x1b[6n";
// Saves the cursor, resets the scroll region (which homes the cursor), puts the cursor back,
// then gives it its default shape and shows it.
constexpr char emergencySequence[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[0 q\x1b[?25h";

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = os().write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;  // the screen is gone; the grid stays right in memory
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void appendMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void appendCursorPlace(std::string& out, ScreenPosition position) {
  appendMove(out, std::clamp(position.row, 1, screen.size.rows),
             std::clamp(position.column, 1, screen.size.columns));
}

// The last complete "ESC [ row ; column R" in `answer`.
std::optional<ScreenPosition> parseCursorReport(std::string_view answer) {
  std::optional<ScreenPosition> found;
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
    if (complete) found = ScreenPosition{numbers[0], numbers[1]};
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
bool bridgeGap(std::string& out, const ConsoleState& state, const DefinedCells& defined, int row,
               int from, int to) {
  constexpr int longestBridge = 4;
  if (from < 0 || to < from || to - from > longestBridge) return false;
  for (int column = from; column < to; ++column) {
    if (!defined[row][column]) return false;
  }
  for (int column = from; column < to; ++column) {
    out += glyphOf(static_cast<unsigned char>(state.cells[row][column].byte));
  }
  return true;
}

void appendChangedCells(std::string& out, const ConsoleState& state, const DefinedCells& defined) {
  const int rows = std::min(state.rows, screen.size.rows);
  const int columns = std::min(state.columns, screen.size.columns);
  for (int row = 0; row < rows; ++row) {
    int terminalColumn = -1;  // where the terminal's cursor stands in this row, if known
    for (int column = 0; column < columns; ++column) {
      const char byte = state.cells[row][column].byte;
      ShownCell& shown = screen.shown[row][column];
      if (!defined[row][column] || (shown.known && shown.byte == byte)) continue;
      if (terminalColumn != column &&
          !bridgeGap(out, state, defined, row, terminalColumn, column)) {
        appendMove(out, row + 1, column + 1);
      }
      out += glyphOf(static_cast<unsigned char>(byte));
      shown = ShownCell{byte, true};
      // After the terminal's last column a wrap is pending: only a move is safe then.
      terminalColumn = column + 1 < screen.size.columns ? column + 1 : -1;
    }
  }
}

}  // namespace

bool openScreen(WindowSize& size) {
  screen = ScreenRecord{};
  emergencyFd = -1;
  int fd = os().openTerminal();
  if (fd >= 0) {
    os().clearNonBlocking(fd);  // writes wait for a slow terminal rather than fail
  } else if (os().isTerminal(1)) {
    fd = 1;
  }
  if (fd < 0) {
    size = WindowSize{};
    return false;
  }
  WindowSize measured{};
  if (!os().windowSize(fd, measured)) measured = WindowSize{};
  if (measured.rows <= 0) measured.rows = 25;
  if (measured.columns <= 0) measured.columns = 80;
  screen.fd = fd;
  screen.size = measured;
  emergencyFd = fd;
  size = measured;
  return true;
}

bool haveScreen() {
  return screen.fd >= 0;
}

void forgetScreen() {
  screen = ScreenRecord{};
  emergencyFd = -1;
}

std::optional<ScreenPosition> askCursorPosition(int milliseconds) {
  if (screen.fd < 0) return std::nullopt;
  termios before{};
  if (!os().terminalModes(screen.fd, before)) return std::nullopt;
  termios quiet = before;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  modesBeforeQuery = before;
  queryModesInForce = 1;
  if (!os().setTerminalModes(screen.fd, quiet)) {
    queryModesInForce = 0;
    return std::nullopt;
  }
  writeAll(screen.fd, cursorQuerySequence);
  std::string answer;
  std::optional<ScreenPosition> position;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (!position) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0 || !os().waitReadable(screen.fd, static_cast<int>(left))) break;
    char buffer[64];
    const long got = os().read(screen.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    position = parseCursorReport(answer);
  }
  os().setTerminalModes(screen.fd, before);
  queryModesInForce = 0;
  return position;
}

void drawScreen(const ConsoleState& state, const DefinedCells& defined,
                const ScreenChanges& changes) {
  if (screen.fd < 0) return;
  std::string out(normalAttributeSequence);
  if (!screen.cursorHidden) {
    out += hideCursorSequence;
    screen.cursorHidden = true;
  }
  if (changes.erased) {
    out += eraseDisplaySequence;
    for (auto& row : screen.shown) row.fill(ShownCell{' ', true});
  }
  if (changes.scrolls > 0) appendScrolls(out, state.rows - 1, changes.scrolls);
  appendChangedCells(out, state, defined);
  out.append(static_cast<std::size_t>(changes.bells), '\a');
  appendCursorPlace(out, ScreenPosition{state.cursorRow, state.cursorColumn});
  writeAll(screen.fd, out);
}

void forgetShownCells() {
  for (auto& row : screen.shown) row.fill(ShownCell{});
}

namespace {

// Shows the cursor at `position` with the shape that `shapeSequence` sets, any scroll region
// reset first.
void showCursorShaped(ScreenPosition position, std::string_view shapeSequence) {
  if (screen.fd < 0) return;
  std::string out(resetScrollRegionSequence);
  appendCursorPlace(out, position);
  out += shapeSequence;
  out += showCursorSequence;
  screen.cursorHidden = false;
  writeAll(screen.fd, out);
}

}  // namespace

void showCursorForCommand(ScreenPosition position) {
  showCursorShaped(position, underlineShapeSequence);
}

void showCursorAtEnd(ScreenPosition position) {
  showCursorShaped(position, defaultShapeSequence);
}

void emergencyRestoreScreen() {
  const int fd = static_cast<int>(emergencyFd);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written =
      ::write(fd, emergencySequence, sizeof emergencySequence - 1);
  if (queryModesInForce != 0) ::tcsetattr(fd, TCSANOW, &modesBeforeQuery);
}

std::string_view glyphOf(unsigned char byte) {
  static constexpr const char* low[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                          "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                          "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
  static constexpr const char* high[128] = {
      "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
      "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
      "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
      "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
      "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
      "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
      "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
      "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};
  static constexpr char printable[] =
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
      "abcdefghijklmnopqrstuvwxyz{|}~";
  if (byte < 32) return low[byte];
  if (byte == 127) return "⌂";
  if (byte >= 128) return high[byte - 128];
  return std::string_view(printable + (byte - 32), 1);
}

}  // namespace kb
