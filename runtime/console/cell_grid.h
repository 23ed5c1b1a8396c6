// The console's cell grid as plain data: a cell, the grid's limits, which cells the program has
// defined, and what an operation did besides changing cells. The console keeps the grid; the
// terminal is handed a picture of it to draw.
#pragma once

#include <array>
#include <cstdint>

namespace kb {

inline constexpr int maxConsoleRows = 50;
inline constexpr int maxConsoleColumns = 80;
inline constexpr std::uint8_t normalAttribute = 7;

struct Cell {
  char byte = ' ';
  std::uint8_t attribute = normalAttribute;
  bool operator==(const Cell&) const = default;
};

// Rows and columns count from 1; cells[row - 1][column - 1].
using CellRows = std::array<std::array<Cell, maxConsoleColumns>, maxConsoleRows>;

// Whether each cell of the grid holds what the program put there (written, cleared, or moved
// there by a scroll). Cells that the program has not defined show whatever the terminal had,
// and the screen leaves them alone.
using DefinedCells = std::array<std::array<bool, maxConsoleColumns>, maxConsoleRows>;

// A place on the grid or the terminal, counted from 1.
struct CellPosition {
  int row = 1;
  int column = 1;
};

// What one console operation did besides changing cells.
struct ScreenChanges {
  bool erased = false;  // the whole screen was blanked (the terminal beyond the grid too)
  int scrolls = 0;      // text-view scrolls after the last erase
  int bells = 0;
};

// The grid as the console hands it to the terminal after an operation; the references are the
// console's own record and live only for the call.
struct GridPicture {
  int rows;
  int columns;
  const CellRows& cells;
  const DefinedCells& defined;
  CellPosition cursor;  // where the hidden display cursor stands
};

}  // namespace kb
