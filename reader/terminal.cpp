#include "reader/terminal.h"

#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/terminal.h"

namespace reader {

namespace {

// Alternate screen, no automatic line wrap, default colours.
constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
// Colours, wrap and cursor back, then the user's screen.
constexpr std::string_view kRestoreSequence = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The last screen drawn.
Screen g_drawn;
bool g_drawn_valid = false;
bool g_utf8 = true;
int g_pushed_back = -1;

constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_colour(std::string* out, uint8_t attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  *out += "\x1b[0;";
  *out += std::to_string(foreground < 8 ? 30 + kPcToAnsi[foreground]
                                        : 90 + kPcToAnsi[foreground - 8]);
  *out += ';';
  *out += std::to_string(40 + kPcToAnsi[background]);
  *out += 'm';
}

void append_move(std::string* out, int row, int column) {
  *out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

void draw(const Screen& screen, bool whole) {
  std::string out;
  out.reserve(whole ? 16384 : 1024);
  out += "\x1b[?25l";  // no flicker of the cursor while drawing
  int pen = -1;
  for (int row = 1; row <= kScreenRows; ++row) {
    int at_column = -1;  // where the terminal's cursor stands in this row
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = cell_at(screen, row, column);
      const Cell& old = cell_at(g_drawn, row, column);
      if (!whole && cell.character == old.character && cell.attribute == old.attribute) {
        continue;
      }
      if (at_column != column) append_move(&out, row, column);
      if (pen != cell.attribute) {
        append_colour(&out, cell.attribute);
        pen = cell.attribute;
      }
      out += glyph_for(cell.character, g_utf8);
      at_column = column + 1;
    }
  }
  append_move(&out, screen.cursor_row, screen.cursor_column);
  out += "\x1b[?25h";
  dos::console_write(out);
  g_drawn = screen;
  g_drawn_valid = true;
}

// One byte of input within `timeout_ms` (-1: no limit); -1 on timeout, -2 at
// end of input. Draws the whole screen again when the terminal asks for it.
int next_byte(int timeout_ms) {
  for (;;) {
    const int byte = dos::console_read_byte(timeout_ms);
    if (byte != dos::kConsoleRedraw) return byte == dos::kConsoleEnd ? -2 : byte;
    if (g_drawn_valid) draw(g_drawn, true);
  }
}

int next_escape_byte(void*) {
  int byte = next_byte(kEscapeWaitMs);
  return byte < 0 ? -1 : byte;
}

// DOS second bytes of the keys the terminal sends as "ESC [ n ~".
int tilde_key(int number) {
  switch (number) {
    case 1: case 7: return 71;   // Home
    case 4: case 8: return 79;   // End
    case 2: return 82;           // Insert
    case 3: return 83;           // Delete
    case 5: return 73;           // PgUp
    case 6: return 81;           // PgDn
    case 11: return 59;          // F1 .. F5
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;          // F6 .. F10
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;         // F11, F12
    case 24: return 134;
    default: return 0;
  }
}

int letter_key(int letter) {
  switch (letter) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1 .. F4
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

}  // namespace

std::string glyph_for(unsigned char c, bool utf8) {
  if (utf8) {
    if (c == 0) return " ";
    return dos::cp437_to_utf8(c);
  }
  // A terminal that is not set to UTF-8 gets the CP437 byte itself, except
  // where it would act on the byte instead of showing it: the C0 controls
  // and DEL, and 0x80-0x9F, which 8-bit terminals take as C1 controls
  // (0x9B starts a control sequence). Those get a look-alike.
  static const char kAccented[] = "CueaaaaceeeiiiAAEaAooouuyOUcLYPf";
  if (c >= 0x80 && c <= 0x9F) return std::string(1, kAccented[c - 0x80]);
  if (c >= 0x20 && c != 0x7F) return std::string(1, char(c));
  switch (c) {
    case 0x10: case 0x1A: return ">";
    case 0x11: case 0x1B: return "<";
    case 0x18: case 0x1E: return "^";
    case 0x19: case 0x1F: return "v";
    case 0x00: return " ";
    case 0x07: case 0x09: case 0x0F: return "o";
    default: return "?";
  }
}

int decode_escape(int (*next)(void* context), void* context, int* pushed_back) {
  *pushed_back = -1;
  const int introducer = next(context);
  if (introducer < 0) return 27;  // a lone Esc
  if (introducer == 'O') {
    const int final_byte = next(context);
    return final_byte < 0 ? 0 : letter_key(final_byte);
  }
  if (introducer != '[') {
    *pushed_back = introducer;  // Esc, then another key
    return 27;
  }
  // Control sequence: parameters, intermediates, one final byte.
  std::string parameters;
  int byte = next(context);
  if (byte == '[') {  // Linux console F1 .. F5: ESC [ [ A .. E
    const int letter = next(context);
    return (letter >= 'A' && letter <= 'E') ? 59 + (letter - 'A') : 0;
  }
  while (byte >= 0x20 && byte <= 0x3F) {
    if (parameters.size() < 16) parameters += char(byte);
    byte = next(context);
  }
  if (byte < 0x40 || byte > 0x7E) return 0;  // cut off or malformed
  // A modifier (";2" Shift, ";5" Ctrl, ...) makes it another key in DOS.
  const size_t semicolon = parameters.find(';');
  if (semicolon != std::string::npos) {
    const std::string modifier = parameters.substr(semicolon + 1);
    if (!modifier.empty() && modifier != "1") return 0;
    parameters.resize(semicolon);
  }
  if (byte == '~') {
    int number = 0;
    for (char c : parameters) {
      if (c < '0' || c > '9' || number > 1000) return 0;
      number = number * 10 + (c - '0');
    }
    return tilde_key(number);
  }
  if (!parameters.empty() && parameters != "1") return 0;
  return letter_key(byte);
}

void start_terminal() {
  g_utf8 = dos::console_locale_is_utf8();
  g_drawn_valid = false;
  g_pushed_back = -1;
  dos::console_enter(kEnterSequence, kRestoreSequence);
}

void draw_screen(const Screen& screen) { draw(screen, !g_drawn_valid); }

int read_key() {
  int byte;
  if (g_pushed_back >= 0) {
    byte = g_pushed_back;
    g_pushed_back = -1;
  } else {
    byte = next_byte(-1);
  }
  if (byte == -2) return kEndOfInput;
  if (byte != 0x1B) return byte;
  return decode_escape(next_escape_byte, nullptr, &g_pushed_back);
}

void restore_terminal() { dos::console_leave(); }

}  // namespace reader
