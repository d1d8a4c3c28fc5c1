#include "reader/viewer.h"

#include "reader/terminal.h"

namespace reader {

namespace {

// Screen position of main-window row and column.
int main_row(int window_row) { return kMainWindow.top + window_row - 1; }
int main_column(int window_column) { return kMainWindow.left + window_column - 1; }

void draw_text_line(Screen* screen, int window_row, std::string_view line) {
  put_characters(screen, main_row(window_row), main_column(1), expand_line(line),
                 kMainWindow.right);
}

void set_text_cursor(Screen* screen, const Page& page) {
  set_cursor(screen, main_row(page.cursor_row), main_column(1));
}

void move_up(Screen* screen, TextDocument* document, Page* page) {
  size_t previous;
  if (!previous_line(document, page->cursor, &previous)) return;
  if (page->cursor_row > 1) {
    page->cursor = previous;
    --page->cursor_row;
    return;
  }
  scroll_region(screen, kMainWindow, -1, kTextColour);
  draw_text_line(screen, 1, line_at(document, previous));
  page->top = page->cursor = previous;
  if (page->count == kPageRows) {
    previous_line(document, page->bottom, &page->bottom);
  } else {
    ++page->count;
  }
}

void move_down(Screen* screen, TextDocument* document, Page* page) {
  size_t next;
  if (page->cursor_row < kPageRows) {
    if (!next_line(document, page->cursor, &next)) return;
    page->cursor = next;
    ++page->cursor_row;
    return;
  }
  if (!next_line(document, page->bottom, &next)) return;
  scroll_region(screen, kMainWindow, 1, kTextColour);
  draw_text_line(screen, kPageRows, line_at(document, next));
  next_line(document, page->top, &page->top);
  page->bottom = page->cursor = next;
}

void page_up(Screen* screen, TextDocument* document, Page* page) {
  size_t top = page->top;
  for (int i = 0; i < kPageRows && previous_line(document, top, &top); ++i) {
  }
  draw_page(screen, document, top, page);
}

void page_down(Screen* screen, TextDocument* document, Page* page) {
  size_t next;
  if (next_line(document, page->bottom, &next)) draw_page(screen, document, next, page);
}

}  // namespace

void draw_frame(Screen* screen) {
  clear_region(screen, Region{}, kScreenColour);
  auto row_of = [&](int row, uint8_t left, uint8_t middle, uint8_t right) {
    cell_at(screen, row, 1).character = left;
    for (int column = 2; column < kScreenColumns; ++column) {
      cell_at(screen, row, column).character = middle;
    }
    cell_at(screen, row, kScreenColumns).character = right;
  };
  row_of(1, 213, 205, 184);
  for (int row = 2; row <= 23; ++row) {
    cell_at(screen, row, 1).character = 179;
    cell_at(screen, row, kScreenColumns).character = 179;
  }
  row_of(4, 195, 196, 180);
  row_of(22, 195, 196, 180);
  row_of(24, 192, 196, 217);
  clear_region(screen, kHelpLine, kHelpColour);
  put_text(screen, 25, 1, "\x18\x19 PgUp PgDn     Quit", kHelpColour);
  put_text(screen, 25, 14, "ESC-", kHelpKeyColour);
  put_text(screen, 25, 26, "MOXEREAD", kHelpKeyColour);
}

std::string expand_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string shown;
  for (char c : line) {
    if (shown.size() >= size_t(kLineColumns)) break;
    if (c == '\t') {
      do {
        shown += ' ';
      } while (shown.size() % kTabWidth != 0);
    } else {
      shown += c;
    }
  }
  if (shown.size() > size_t(kLineColumns)) shown.resize(kLineColumns);
  return shown;
}

void draw_listing_page(Screen* screen, const Listing& listing) {
  clear_region(screen, kMainWindow, kTextColour);
  for (int row = 1; row <= kPageRows && size_t(row) <= listing.lines.size(); ++row) {
    put_characters(screen, main_row(row), main_column(3), listing.lines[row - 1].text,
                   kMainWindow.right);
  }
}

void draw_page(Screen* screen, TextDocument* document, size_t top, Page* page) {
  clear_region(screen, kMainWindow, kTextColour);
  page->top = page->bottom = page->cursor = top;
  page->count = 0;
  page->cursor_row = 1;
  size_t offset = top;
  while (page->count < kPageRows) {
    draw_text_line(screen, page->count + 1, line_at(document, offset));
    page->bottom = offset;
    ++page->count;
    if (!next_line(document, offset, &offset)) break;
  }
  set_text_cursor(screen, *page);
}

bool act_on_key(Screen* screen, TextDocument* document, Page* page, int key) {
  switch (key) {
    case 72: move_up(screen, document, page); break;
    case 80: move_down(screen, document, page); break;
    case 73: page_up(screen, document, page); break;
    case 81: page_down(screen, document, page); break;
    case 27:
    case 61:
    case kEndOfInput:
      return false;
    default:
      break;
  }
  set_text_cursor(screen, *page);
  return true;
}

void view_lines(Screen* screen, TextDocument* document, const Console& console) {
  Page page;
  draw_page(screen, document, 0, &page);
  do {
    console.show(*screen);
  } while (act_on_key(screen, document, &page, console.key()));
}

}  // namespace reader
