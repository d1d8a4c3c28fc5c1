// The reader's 80 x 25 colour text screen, kept as a model of character
// cells. Everything the reader shows is put into these cells first; the
// terminal layer then draws the cells, so what a test reads from the model
// is exactly what the user sees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reader {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;

// PC text attributes: low nibble foreground, high nibble background.
enum Colour : uint8_t {
  kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
  kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9,
  kLightGreen = 10, kLightCyan = 11, kLightRed = 12, kLightMagenta = 13,
  kYellow = 14, kWhite = 15,
};

constexpr uint8_t make_attribute(Colour foreground, Colour background) {
  return uint8_t((background << 4) | foreground);
}

struct Cell {
  uint8_t character = ' ';  // code page 437
  uint8_t attribute = make_attribute(kLightGrey, kBlack);
};

// A rectangle of the screen, rows and columns counted from 1, inclusive.
struct Region {
  int top = 1, left = 1, bottom = kScreenRows, right = kScreenColumns;
  int rows() const { return bottom - top + 1; }
  int columns() const { return right - left + 1; }
};

struct Screen {
  Cell cells[kScreenRows][kScreenColumns];
  int cursor_row = 1;     // screen row of the text cursor, from 1
  int cursor_column = 1;  // screen column of the text cursor, from 1
  uint64_t generation = 0;  // grows with every change; the drawing compares it
};

// Cell at screen row and column (both from 1); positions are always inside
// the screen, callers clip first.
Cell& cell_at(Screen* screen, int row, int column);
const Cell& cell_at(const Screen& screen, int row, int column);

// Fills `region` with blanks in `attribute` (the console's clear window).
void clear_region(Screen* screen, const Region& region, uint8_t attribute);

// Writes `text` into one row from `column` on: characters only, the cells
// keep their colours. Cut at `last_column`.
void put_characters(Screen* screen, int row, int column, std::string_view text,
                    int last_column = kScreenColumns);

// Writes `text` with `attribute` from row, column; cut at `last_column`.
void put_text(Screen* screen, int row, int column, std::string_view text,
              uint8_t attribute, int last_column = kScreenColumns);

// Sets the colour of `count` cells from row, column.
void paint(Screen* screen, int row, int column, int count, uint8_t attribute);

// Moves the rows of `region` up (lines > 0) or down (lines < 0); the rows
// that come free are filled with blanks in `attribute`.
void scroll_region(Screen* screen, const Region& region, int lines,
                   uint8_t attribute);

void set_cursor(Screen* screen, int row, int column);

// The characters of one row from `column` for `count` cells, for tests and
// diagnostics.
std::string row_text(const Screen& screen, int row, int column = 1,
                     int count = kScreenColumns);

}  // namespace reader
