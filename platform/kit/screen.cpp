// Local screen cell model and its drawing.
#include "platform/kit/screen.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"

namespace kit {
namespace {

void mark_row(LocalScreen* screen, int row) {
  screen->dirty_rows |= 1u << row;
}

void blank_row(LocalScreen* screen, int row, int from, int to) {
  if (from < to) std::fill(screen_row(screen, row) + from, screen_row(screen, row) + to,
                           Cell{' ', screen->attribute});
  mark_row(screen, row);
}

// Moves the text rows up by one; the bottom text row becomes blank.
void scroll_up(LocalScreen* screen) {
  int rows = text_rows(*screen);
  uint8_t top = screen->row_map[0];
  std::memmove(&screen->row_map[0], &screen->row_map[1], static_cast<size_t>(rows - 1));
  screen->row_map[rows - 1] = top;
  blank_row(screen, rows - 1, 0, kScreenColumns);
  screen->dirty_rows |= (1u << rows) - 1;
}

void line_feed(LocalScreen* screen) {
  if (screen->row + 1 >= text_rows(*screen)) scroll_up(screen);
  else ++screen->row;
}

void put_glyph(LocalScreen* screen, uint8_t glyph) {
  if (screen->column >= kScreenColumns) {  // pending wrap
    screen->column = 0;
    line_feed(screen);
  }
  screen_row(screen, screen->row)[screen->column] = Cell{glyph, screen->attribute};
  mark_row(screen, screen->row);
  ++screen->column;
}

void control_byte(LocalScreen* screen, uint8_t byte) {
  switch (byte) {
    case '\r': screen->column = 0; break;
    case '\n': line_feed(screen); break;
    case '\b': if (screen->column > 0) --screen->column; break;
    case '\t':
      screen->column = std::min(kScreenColumns - 1, (screen->column / 8 + 1) * 8);
      break;
    case '\f': blank_screen(screen); break;
    case 0x07: case 0x00: break;
    default: put_glyph(screen, byte); return;
  }
  screen->cursor_dirty = true;
}

int param(const LocalScreen& screen, int index, int fallback) {
  if (index >= screen.param_count || screen.params[index] == 0) return fallback;
  return screen.params[index];
}

// SGR parameters applied to a PC attribute.
void apply_sgr(LocalScreen* screen) {
  if (screen->param_count == 0) {
    screen->attribute = 0x07;
    return;
  }
  static const uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  uint8_t a = screen->attribute;
  for (int i = 0; i < screen->param_count; ++i) {
    int p = screen->params[i];
    if (p == 0) a = 0x07;
    else if (p == 1) a |= 0x08;
    else if (p == 5 || p == 6) a |= 0x80;
    else if (p == 22) a &= ~0x08;
    else if (p == 25) a &= ~0x80;
    else if (p >= 30 && p <= 37) a = (a & 0xf8) | kAnsiToPc[p - 30];
    else if (p == 39) a = (a & 0xf8) | 0x07;
    else if (p >= 40 && p <= 47) a = (a & 0x8f) | kAnsiToPc[p - 40] << 4;
    else if (p == 49) a &= 0x8f;
    else if (p >= 90 && p <= 97) a = (a & 0xf0) | 0x08 | kAnsiToPc[p - 90];
    else if (p >= 100 && p <= 107) a = (a & 0x8f) | kAnsiToPc[p - 100] << 4;
  }
  screen->attribute = a;
}

void erase_display(LocalScreen* screen, int mode) {
  int rows = text_rows(*screen);
  if (mode == 2) {
    blank_screen(screen);
    return;
  }
  if (mode == 0) {
    blank_row(screen, screen->row, std::min(screen->column, kScreenColumns),
              kScreenColumns);
    for (int r = screen->row + 1; r < rows; ++r) blank_row(screen, r, 0, kScreenColumns);
  } else if (mode == 1) {
    for (int r = 0; r < screen->row; ++r) blank_row(screen, r, 0, kScreenColumns);
    blank_row(screen, screen->row, 0,
              std::min(screen->column + 1, kScreenColumns));
  }
}

void erase_line(LocalScreen* screen, int mode) {
  int column = std::min(screen->column, kScreenColumns);
  if (mode == 0) blank_row(screen, screen->row, column, kScreenColumns);
  else if (mode == 1) blank_row(screen, screen->row, 0, std::min(column + 1, kScreenColumns));
  else blank_row(screen, screen->row, 0, kScreenColumns);
}

void clamp_cursor(LocalScreen* screen) {
  screen->row = std::clamp(screen->row, 0, text_rows(*screen) - 1);
  screen->column = std::clamp(screen->column, 0, kScreenColumns - 1);
  screen->cursor_dirty = true;
}

void csi_final(LocalScreen* screen, uint8_t final) {
  if (screen->private_marker) return;  // ESC [ ? ... : modes we do not model
  switch (final) {
    case 'm': apply_sgr(screen); return;
    case 'H': case 'f':
      screen->row = param(*screen, 0, 1) - 1;
      screen->column = param(*screen, 1, 1) - 1;
      break;
    case 'A': screen->row -= param(*screen, 0, 1); break;
    case 'B': screen->row += param(*screen, 0, 1); break;
    case 'C': screen->column += param(*screen, 0, 1); break;
    case 'D': screen->column = std::min(screen->column, kScreenColumns - 1) -
                               param(*screen, 0, 1); break;
    case 'J': erase_display(screen, screen->param_count ? screen->params[0] : 0); return;
    case 'K': erase_line(screen, screen->param_count ? screen->params[0] : 0); return;
    case 's': screen->saved_row = screen->row; screen->saved_column = screen->column; return;
    case 'u': screen->row = screen->saved_row; screen->column = screen->saved_column; break;
    default: return;
  }
  clamp_cursor(screen);
}

void csi_byte(LocalScreen* screen, uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (screen->param_count == 0) screen->param_count = 1;
    int& p = screen->params[screen->param_count - 1];
    if (p < 10000) p = p * 10 + (byte - '0');
  } else if (byte == ';') {
    if (screen->param_count == 0) screen->param_count = 1;
    if (screen->param_count < 8) screen->params[screen->param_count++] = 0;
  } else if (byte == '?' || byte == '=' || byte == '>') {
    screen->private_marker = true;
  } else if (byte >= 0x40 && byte <= 0x7e) {
    csi_final(screen, byte);
    screen->parse = LocalScreen::Parse::kText;
  } else if (byte < 0x20 || byte > 0x3f) {
    screen->parse = LocalScreen::Parse::kText;  // broken sequence: dropped
  }
}

void start_csi(LocalScreen* screen) {
  screen->parse = LocalScreen::Parse::kCsi;
  screen->param_count = 0;
  screen->private_marker = false;
  std::memset(screen->params, 0, sizeof screen->params);
}

// Puts a run of glyphs (bytes 0x20 and up) from `p`; returns the bytes used.
size_t put_glyph_run(LocalScreen* screen, const unsigned char* p, size_t count) {
  size_t used = 0;
  while (used < count && p[used] >= 0x20) {
    if (screen->column >= kScreenColumns) {
      screen->column = 0;
      line_feed(screen);
    }
    Cell* row = screen_row(screen, screen->row);
    uint8_t attribute = screen->attribute;
    int column = screen->column;
    while (used < count && p[used] >= 0x20 && column < kScreenColumns)
      row[column++] = Cell{p[used++], attribute};
    screen->column = column;
    mark_row(screen, screen->row);
  }
  return used;
}

// Draws one cell's colour change and glyph.
void render_cell(const Cell& cell, uint8_t* current, std::string* out) {
  if (cell.attribute != *current) {
    append_sgr(cell.attribute, out);
    *current = cell.attribute;
  }
  out->append(dos::cp437_to_utf8(cell.glyph));
}

void append_position(int row, int column, std::string* out) {
  out->append("\x1b[");
  out->append(std::to_string(row + 1));
  out->push_back(';');
  out->append(std::to_string(column + 1));
  out->push_back('H');
}

}  // namespace

int text_rows(const LocalScreen& screen) {
  return screen.status_on ? kScreenRows - kStatusRows : kScreenRows;
}

void reset_screen(LocalScreen* screen) {
  bool status = screen->status_on;
  *screen = LocalScreen{};
  screen->status_on = status;
}

void write_screen(LocalScreen* screen, std::string_view bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = data[i];
    switch (screen->parse) {
      case LocalScreen::Parse::kText:
        if (byte == 27) screen->parse = LocalScreen::Parse::kEscape;
        else if (byte >= 0x20) i += put_glyph_run(screen, data + i, bytes.size() - i) - 1;
        else control_byte(screen, byte);
        break;
      case LocalScreen::Parse::kEscape:
        if (byte == '[') {
          start_csi(screen);
        } else {
          screen->parse = LocalScreen::Parse::kText;
          if (byte == '7') { screen->saved_row = screen->row; screen->saved_column = screen->column; }
          else if (byte == '8') { screen->row = screen->saved_row; screen->column = screen->saved_column; clamp_cursor(screen); }
        }
        break;
      case LocalScreen::Parse::kCsi:
        csi_byte(screen, byte);
        break;
    }
  }
  screen->cursor_dirty = true;
}

void set_screen_attribute(LocalScreen* screen, uint8_t attribute) {
  screen->attribute = attribute;
}

void blank_screen(LocalScreen* screen) {
  int rows = text_rows(*screen);
  for (int r = 0; r < rows; ++r) blank_row(screen, r, 0, kScreenColumns);
  screen->row = 0;
  screen->column = 0;
  screen->cursor_dirty = true;
}

void move_screen_cursor(LocalScreen* screen, int row, int column) {
  screen->row = row - 1;
  screen->column = column - 1;
  clamp_cursor(screen);
}

void set_status_shown(LocalScreen* screen, bool on) {
  if (screen->status_on == on) return;
  if (!on) {
    screen->status_on = false;
    uint8_t saved = screen->attribute;
    screen->attribute = 0x07;
    for (int r = kScreenRows - kStatusRows; r < kScreenRows; ++r)
      blank_row(screen, r, 0, kScreenColumns);
    screen->attribute = saved;
    return;
  }
  screen->status_on = true;
  clamp_cursor(screen);
  for (int r = kScreenRows - kStatusRows; r < kScreenRows; ++r) mark_row(screen, r);
}

void put_status_row(LocalScreen* screen, int index, std::string_view text,
                    uint8_t attribute) {
  if (!screen->status_on || index < 0 || index >= kStatusRows) return;
  int row = kScreenRows - kStatusRows + index;
  for (int c = 0; c < kScreenColumns; ++c) {
    uint8_t glyph = c < static_cast<int>(text.size()) ? text[c] : ' ';
    Cell cell{glyph, attribute};
    Cell& old = screen_row(screen, row)[c];
    if (old.glyph != cell.glyph || old.attribute != cell.attribute) {
      old = cell;
      mark_row(screen, row);
    }
  }
}

void render_screen(LocalScreen* screen, std::string* out) {
  if (screen->dirty_rows == 0 && !screen->cursor_dirty) return;
  uint8_t current = 0xff;  // unknown: the first cell sets its colour
  for (int r = 0; r < kScreenRows; ++r) {
    if (!(screen->dirty_rows & (1u << r))) continue;
    append_position(r, 0, out);
    for (int c = 0; c < kScreenColumns; ++c)
      render_cell(screen_row(screen, r)[c], &current, out);
  }
  screen->dirty_rows = 0;
  screen->cursor_dirty = false;
  append_position(screen->row, std::min(screen->column, kScreenColumns - 1), out);
  if (current != screen->attribute) append_sgr(screen->attribute, out);
}

std::string screen_row_text(const LocalScreen& screen, int row) {
  std::string text;
  for (int c = 0; c < kScreenColumns; ++c)
    text.push_back(static_cast<char>(screen_row(screen, row)[c].glyph));
  return text;
}

void append_sgr(uint8_t attribute, std::string* out) {
  char sgr[24];
  char* p = sgr;
  *p++ = '\x1b'; *p++ = '['; *p++ = '0';
  if (attribute & 0x08) { *p++ = ';'; *p++ = '1'; }
  if (attribute & 0x80) { *p++ = ';'; *p++ = '5'; }
  *p++ = ';'; *p++ = '3'; *p++ = static_cast<char>('0' + kPcToAnsiColour[attribute & 7]);
  *p++ = ';'; *p++ = '4'; *p++ = static_cast<char>('0' + kPcToAnsiColour[(attribute >> 4) & 7]);
  *p++ = 'm';
  out->append(sgr, p - sgr);
}

}  // namespace kit
