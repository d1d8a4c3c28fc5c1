#include "reader/screen.h"

#include <algorithm>
#include <string>

namespace reader {

Cell& cell_at(Screen* screen, int row, int column) {
  return screen->cells[row - 1][column - 1];
}

const Cell& cell_at(const Screen& screen, int row, int column) {
  return screen.cells[row - 1][column - 1];
}

void clear_region(Screen* screen, const Region& region, uint8_t attribute) {
  for (int row = region.top; row <= region.bottom; ++row) {
    for (int column = region.left; column <= region.right; ++column) {
      cell_at(screen, row, column) = Cell{' ', attribute};
    }
  }
  ++screen->generation;
}

void put_characters(Screen* screen, int row, int column, std::string_view text,
                    int last_column) {
  last_column = std::min(last_column, kScreenColumns);
  if (row < 1 || row > kScreenRows) return;
  for (char c : text) {
    if (column > last_column) break;
    if (column >= 1) cell_at(screen, row, column).character = uint8_t(c);
    ++column;
  }
  ++screen->generation;
}

void put_text(Screen* screen, int row, int column, std::string_view text,
              uint8_t attribute, int last_column) {
  last_column = std::min(last_column, kScreenColumns);
  if (row < 1 || row > kScreenRows) return;
  for (char c : text) {
    if (column > last_column) break;
    if (column >= 1) cell_at(screen, row, column) = Cell{uint8_t(c), attribute};
    ++column;
  }
  ++screen->generation;
}

void paint(Screen* screen, int row, int column, int count, uint8_t attribute) {
  for (int i = 0; i < count && column + i <= kScreenColumns; ++i) {
    if (column + i >= 1) cell_at(screen, row, column + i).attribute = attribute;
  }
  ++screen->generation;
}

void scroll_region(Screen* screen, const Region& region, int lines,
                   uint8_t attribute) {
  const int rows = region.rows();
  const int width = region.columns();
  auto copy_row = [&](int from, int to) {
    std::copy_n(&cell_at(screen, from, region.left), width,
                &cell_at(screen, to, region.left));
  };
  auto blank_row = [&](int row) {
    std::fill_n(&cell_at(screen, row, region.left), width, Cell{' ', attribute});
  };
  if (lines >= rows || -lines >= rows) {
    clear_region(screen, region, attribute);
    return;
  }
  if (lines > 0) {
    for (int row = region.top; row + lines <= region.bottom; ++row) copy_row(row + lines, row);
    for (int row = region.bottom - lines + 1; row <= region.bottom; ++row) blank_row(row);
  } else if (lines < 0) {
    const int down = -lines;
    for (int row = region.bottom; row - down >= region.top; --row) copy_row(row - down, row);
    for (int row = region.top; row < region.top + down; ++row) blank_row(row);
  }
  ++screen->generation;
}

void set_cursor(Screen* screen, int row, int column) {
  screen->cursor_row = std::clamp(row, 1, kScreenRows);
  screen->cursor_column = std::clamp(column, 1, kScreenColumns);
  ++screen->generation;
}

std::string row_text(const Screen& screen, int row, int column, int count) {
  std::string text;
  for (int i = 0; i < count && column + i <= kScreenColumns; ++i) {
    text += char(cell_at(screen, row, column + i).character);
  }
  return text;
}

}  // namespace reader
