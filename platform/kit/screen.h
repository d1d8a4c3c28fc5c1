// The local (sysop) screen: an 80 x 25 cell model of a PC text screen that
// takes the same CP437 bytes and ANSI sequences as the caller's terminal,
// with a two-row status line at the bottom while the status line is on.
//
// The model is drawn onto a terminal by render_screen(), which turns the
// rows changed since the last call into ANSI sequences and UTF-8 glyphs.
// Invariants: 0 <= row < text_rows(), 0 <= column <= kScreenColumns (column
// kScreenColumns means "after the last cell": the next glyph wraps first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kStatusRows = 2;

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = 0x07;
};

struct LocalScreen {
  // Cells by physical row; row_map[r] is the physical row of screen row r,
  // so scrolling moves row numbers, not cells.
  Cell cells[kScreenRows][kScreenColumns];
  uint8_t row_map[kScreenRows] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  int row = 0;
  int column = 0;
  uint8_t attribute = 0x07;
  bool status_on = false;
  int saved_row = 0, saved_column = 0;
  // ANSI sequence being read.
  enum class Parse : uint8_t { kText, kEscape, kCsi } parse = Parse::kText;
  int params[8] = {};
  int param_count = 0;
  bool private_marker = false;
  // Rows changed since the last render (bit r = row r), cursor moved.
  uint32_t dirty_rows = (1u << kScreenRows) - 1;
  bool cursor_dirty = true;
};

// The cells of screen row `row` (0-based).
inline Cell* screen_row(LocalScreen* screen, int row) {
  return screen->cells[screen->row_map[row]];
}
inline const Cell* screen_row(const LocalScreen& screen, int row) {
  return screen.cells[screen.row_map[row]];
}

// Rows the door's output uses: 23 with the status line on, 25 without.
int text_rows(const LocalScreen& screen);

// Blank screen, cursor home, colour 7, everything to be drawn again.
void reset_screen(LocalScreen* screen);

// Takes bytes as a PC with an ANSI driver shows them: CR, LF, BS, TAB, FF
// (clears), BEL (ignored), other bytes as CP437 glyphs; SGR, cursor
// position and movement, erase display/line, save/restore cursor.
void write_screen(LocalScreen* screen, std::string_view bytes);

void set_screen_attribute(LocalScreen* screen, uint8_t attribute);
void blank_screen(LocalScreen* screen);
void move_screen_cursor(LocalScreen* screen, int row, int column);  // 1-based

// Switches the status rows on or off; switching on marks them to be drawn
// again over whatever the door printed there.
void set_status_shown(LocalScreen* screen, bool on);

// Fills status row `index` (0 or 1) with `text` (CP437, cut or padded to 80)
// in `attribute`; does nothing while the status line is off.
void put_status_row(LocalScreen* screen, int index, std::string_view text,
                    uint8_t attribute);

// Appends to `out` the ANSI + UTF-8 drawing of the rows changed since the
// last call (all rows after reset), then the cursor position and colour.
void render_screen(LocalScreen* screen, std::string* out);

// The glyphs of row `row` (0-based) as CP437 text, for checks and tests.
std::string screen_row_text(const LocalScreen& screen, int row);

// ANSI colour index of a PC colour (PC: blue 1, red 4; ANSI: red 1, blue 4).
inline constexpr uint8_t kPcToAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The SGR sequence that sets a PC text attribute from any previous state:
// "ESC [ 0 [;1] [;5] ; 3f ; 4b m".
void append_sgr(uint8_t attribute, std::string* out);

}  // namespace kit
