// Output to the caller and the local screen: formatted print with the "@"
// colour escape, plain and raw sends, cursor and colour control, windows and
// screen files.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_state.h"

namespace kit {

constexpr size_t kFlushThreshold = 64 * 1024;

namespace {

// `count` bytes with every byte 0x80..0xFF as the UTF-8 form of its CP437
// glyph; runs below 0x80 (text, controls, escape sequences) go as they are.
void append_as_utf8(std::string* out, const char* bytes, size_t count) {
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    if (byte < 0x80) continue;
    out->append(bytes + start, i - start);
    out->append(dos::cp437_to_utf8(byte));
    start = i + 1;
  }
  out->append(bytes + start, count - start);
}

}  // namespace

// Every byte for the caller passes here: the one place of the character
// set's translation.
void emit_caller(const char* bytes, size_t count) {
  if (state.local_session) return;  // the local terminal is the caller's screen
  if (state.caller_utf8) append_as_utf8(&state.caller_out, bytes, count);
  else state.caller_out.append(bytes, count);
  if (state.caller_out.size() >= kFlushThreshold) flush_output();
}

void emit_both(const char* bytes, size_t count) {
  emit_caller(bytes, count);
  write_screen(&state.screen, std::string_view(bytes, count));
}

namespace {

void emit_text(std::string_view text) { kit::emit_both(text.data(), text.size()); }

// Raw bytes may carry their own colour codes: the caller's colour is then
// no longer known.
void note_raw_bytes(const void* bytes, size_t count) {
  if (std::memchr(bytes, 27, count) != nullptr) state.caller_colour = kUnknownColour;
}

void apply_colour(uint8_t attribute) {
  set_screen_attribute(&state.screen, attribute);
  if (!control.ansi || state.caller_colour == attribute) return;
  std::string sgr;
  append_sgr(attribute, &sgr);
  emit_caller(sgr.data(), sgr.size());
  state.caller_colour = attribute;
}

// ANSI sequence to the local screen always, to the caller with ANSI on.
void emit_control(const std::string& sequence) {
  if (control.ansi) emit_caller(sequence.data(), sequence.size());
  write_screen(&state.screen, sequence);
}

std::string position_sequence(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// --------------------------------------------------------- formatting

// One printf conversion taken from the format: its printf pattern (with '%') and
// the argument class it consumes.
struct Conversion {
  char pattern[40];
  size_t length = 0;
  char kind = 0;   // d u c s p f n % or 0 for a broken one
  int size = 0;    // length modifier: -2 hh, -1 h, 0, 1 l, 2 ll/j/z/t, 3 L
  bool star_width = false, star_precision = false;
};

// Reads a conversion at `format` (just after '%'); returns the bytes used.
size_t read_conversion(const char* format, Conversion* c) {
  const char* p = format;
  c->pattern[c->length++] = '%';
  auto keep = [&](char ch) {
    if (c->length < sizeof c->pattern - 2) c->pattern[c->length++] = ch;
  };
  while (*p && std::strchr("-+ #0'", *p)) keep(*p++);
  if (*p == '*') { c->star_width = true; keep(*p++); }
  while (*p >= '0' && *p <= '9') keep(*p++);
  if (*p == '.') {
    keep(*p++);
    if (*p == '*') { c->star_precision = true; keep(*p++); }
    while (*p >= '0' && *p <= '9') keep(*p++);
  }
  if (*p == 'h') { keep(*p++); c->size = -1; if (*p == 'h') { keep(*p++); c->size = -2; } }
  else if (*p == 'l') { keep(*p++); c->size = 1; if (*p == 'l') { keep(*p++); c->size = 2; } }
  else if (*p == 'j' || *p == 'z' || *p == 't') { keep(*p++); c->size = 2; }
  else if (*p == 'L') { keep(*p++); c->size = 3; }
  char conv = *p;
  if (conv == '\0') return static_cast<size_t>(p - format);
  ++p;
  keep(conv);
  c->pattern[c->length] = '\0';
  if (std::strchr("di", conv)) c->kind = 'd';
  else if (std::strchr("ouxX", conv)) c->kind = 'u';
  else if (conv == 'c') c->kind = 'c';
  else if (conv == 's') c->kind = 's';
  else if (conv == 'p') c->kind = 'p';
  else if (std::strchr("fFeEgGaA", conv)) c->kind = 'f';
  else if (conv == 'n') c->kind = 'n';
  else if (conv == '%') c->kind = '%';
  return static_cast<size_t>(p - format);
}

// snprintf of one conversion pattern into `out`, growing for long results.
template <typename... Values>
void append_formatted(std::string* out, const char* pattern, Values... values) {
  char small[128];
  int n = std::snprintf(small, sizeof small, pattern, values...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n) + 1);
  std::snprintf(out->data() + at, static_cast<size_t>(n) + 1, pattern, values...);
  out->resize(at + static_cast<size_t>(n));
}

template <typename... Star>
void append_conversion(std::string* out, const Conversion& c, va_list* args,
                       Star... star) {
  switch (c.kind) {
    case 'd':
      if (c.size >= 2) append_formatted(out, c.pattern, star..., va_arg(*args, long long));
      else if (c.size == 1) append_formatted(out, c.pattern, star..., va_arg(*args, long));
      else append_formatted(out, c.pattern, star..., va_arg(*args, int));
      break;
    case 'u':
      if (c.size >= 2) append_formatted(out, c.pattern, star..., va_arg(*args, unsigned long long));
      else if (c.size == 1) append_formatted(out, c.pattern, star..., va_arg(*args, unsigned long));
      else append_formatted(out, c.pattern, star..., va_arg(*args, unsigned));
      break;
    case 'c': append_formatted(out, c.pattern, star..., va_arg(*args, int)); break;
    case 'p': append_formatted(out, c.pattern, star..., va_arg(*args, void*)); break;
    case 'f':
      if (c.size == 3) append_formatted(out, c.pattern, star..., va_arg(*args, long double));
      else append_formatted(out, c.pattern, star..., va_arg(*args, double));
      break;
    case 's': {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "(null)";
      if (c.length == 2) out->append(text);  // plain "%s": no copy through snprintf
      else append_formatted(out, c.pattern, star..., text);
      break;
    }
    case 'n': (void)va_arg(*args, void*); break;  // never written through
    case '%': out->push_back('%'); break;
    default: break;
  }
}

void format_conversion(std::string* out, const Conversion& c, va_list* args) {
  if (c.kind == '%' || c.kind == 0) {
    append_conversion(out, c, args);
    return;
  }
  if (c.star_width && c.star_precision) {
    int width = va_arg(*args, int);
    int precision = va_arg(*args, int);
    append_conversion(out, c, args, width, precision);
  } else if (c.star_width || c.star_precision) {
    append_conversion(out, c, args, va_arg(*args, int));
  } else {
    append_conversion(out, c, args);
  }
}

// --------------------------------------------------------- screen files

// Line ends of a screen file for a PC screen: a line feed with no carriage
// return before or after it goes out as CR LF (lists written on Linux end
// their lines with LF alone); CR LF and LF CR stay as they are. The file
// comes in pieces, so the state carries across them: a line feed at the
// end of a piece waits for the next piece's first byte.
struct LineEnds {
  bool after_cr = false;  // the last byte taken was a CR
  bool lf_held = false;   // a line feed without a CR before it, next byte unseen
};

// A line feed without a CR before it, and the byte after it (`next`, a CR
// or not): how it goes out. True when `next` was taken with it.
bool put_lone_lf(LineEnds* ends, char next, std::string* out) {
  if (next == '\r') {
    out->append("\n\r");
    ends->after_cr = true;
    return true;
  }
  out->append("\r\n");
  ends->after_cr = false;
  return false;
}

void mend_line_ends(LineEnds* ends, const char* bytes, size_t count, std::string* out) {
  out->clear();
  size_t i = 0;
  if (ends->lf_held && count > 0) {
    ends->lf_held = false;
    if (put_lone_lf(ends, bytes[0], out)) i = 1;
  }
  while (i < count) {
    const void* found = std::memchr(bytes + i, '\n', count - i);
    size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : count;
    if (end > i) {
      out->append(bytes + i, end - i);
      ends->after_cr = bytes[end - 1] == '\r';
    }
    if (found == nullptr) break;
    i = end + 1;
    if (ends->after_cr) {
      out->push_back('\n');
      ends->after_cr = false;
    } else if (i == count) {
      ends->lf_held = true;
    } else if (put_lone_lf(ends, bytes[i], out)) {
      ++i;
    }
  }
}

// The end of the file: a line feed still held goes out as CR LF.
void finish_line_ends(LineEnds* ends, std::string* out) {
  out->clear();
  if (ends->lf_held) out->append("\r\n");
  ends->lf_held = false;
}

bool is_rip_name(const char* name) {
  return dos::ascii_upper(name).find(".RIP") != std::string::npos;
}

enum class PageAnswer { kContinue, kStop, kNonStop };

PageAnswer page_prompt() {
  static const char kPrompt[] = "More: (C)ontinue, (S)top, (N)on-stop? ";
  if (control.ansi) emit_caller("\x1b[0;37;40m", 10);
  state.caller_colour = kUnknownColour;
  uint8_t colour = state.screen.attribute;
  set_screen_attribute(&state.screen, 0x07);
  emit_both(kPrompt, sizeof kPrompt - 1);
  flush_output();
  PageAnswer answer;
  for (;;) {
    int key = get_key(true);
    if (key == 'c' || key == 'C' || key == kKeyEnter || key == ' ') { answer = PageAnswer::kContinue; break; }
    if (key == 's' || key == 'S' || key == kKeyEscape || key == 3) { answer = PageAnswer::kStop; break; }
    if (key == 'n' || key == 'N') { answer = PageAnswer::kNonStop; break; }
  }
  if (control.ansi) {
    emit_caller("\r\x1b[K", 4);
  } else {
    std::string blank = "\r" + std::string(sizeof kPrompt - 1, ' ') + "\r";
    emit_caller(blank.data(), blank.size());
  }
  write_screen(&state.screen, "\r\x1b[K");
  // The file goes on in the colour it had before the prompt.
  set_screen_attribute(&state.screen, colour);
  state.caller_colour = kUnknownColour;
  apply_colour(colour);
  return answer;
}

// Sends a chunk of a paged file; false when the caller chose to stop.
bool send_paged(const char* bytes, size_t count, int* lines, bool* non_stop,
                bool* prompt_due) {
  int page = control.screen_length > 2 ? control.screen_length - 1 : 1;
  size_t start = 0;
  while (start < count) {
    if (*prompt_due) {
      *prompt_due = false;
      PageAnswer answer = page_prompt();
      if (answer == PageAnswer::kStop) return false;
      if (answer == PageAnswer::kNonStop) *non_stop = true;
    }
    size_t end = count;
    if (!*non_stop) {
      const void* lf = std::memchr(bytes + start, '\n', count - start);
      if (lf != nullptr) {
        end = static_cast<size_t>(static_cast<const char*>(lf) - bytes) + 1;
        if (++*lines >= page) {
          *lines = 0;
          *prompt_due = true;
        }
      }
    }
    emit_both(bytes + start, end - start);
    start = end;
  }
  return true;
}

}  // namespace

void print_formatted(const char* format, ...) {
  service();
  va_list args;
  va_start(args, format);
  std::string text;
  for (const char* p = format; *p != '\0';) {
    if (*p == '@') {
      emit_text(text);
      text.clear();
      if (p[1] == '\0') break;  // a lone "@" at the end sets nothing
      apply_colour(static_cast<uint8_t>(p[1]));
      p += 2;
    } else if (*p == '%') {
      Conversion c;
      p += 1 + read_conversion(p + 1, &c);
      format_conversion(&text, c, &args);
    } else {
      // Literal text goes out from the format itself, after any converted
      // text before it.
      const char* stop = std::strpbrk(p, "@%");
      size_t n = stop ? static_cast<size_t>(stop - p) : std::strlen(p);
      if (!text.empty()) {
        emit_text(text);
        text.clear();
      }
      emit_both(p, n);
      p += n;
    }
  }
  va_end(args);
  emit_text(text);
  flush_output();
}

void display(const char* text) {
  service();
  size_t count = std::strlen(text);
  note_raw_bytes(text, count);
  emit_both(text, count);
  flush_output();
}

void send_raw(const void* bytes, size_t count, bool local_echo) {
  service();
  note_raw_bytes(bytes, count);
  const char* data = static_cast<const char*>(bytes);
  if (local_echo) emit_both(data, count);
  else emit_caller(data, count);
  flush_output();
}

void set_colour(uint8_t attribute) {
  service();
  apply_colour(attribute);
  flush_output();
}

void clear_screen() {
  service();
  if (control.ansi) emit_caller("\x1b[2J\x1b[H", 7);
  else emit_caller("\f", 1);
  blank_screen(&state.screen);
  flush_output();
}

void clear_to_end_of_line() {
  service();
  emit_control("\x1b[K");
  flush_output();
}

void move_cursor(int row, int column) {
  service();
  if (row < 1) row = 1;
  if (column < 1) column = 1;
  if (row > kScreenRows) row = kScreenRows;
  if (column > kScreenColumns) column = kScreenColumns;
  emit_control(position_sequence(row, column));
  flush_output();
}

bool draw_window(int left, int top, int right, int bottom) {
  service();
  if (!control.ansi || left < 1 || top < 1 || right > kScreenColumns ||
      bottom > kScreenRows || right - left < 1 || bottom - top < 1)
    return false;
  const uint8_t* box = control.box_chars;
  int inner = right - left - 1;
  std::string frame;
  for (int row = top; row <= bottom; ++row) {
    frame += position_sequence(row, left);
    char first = static_cast<char>(row == top ? box[0] : row == bottom ? box[4] : box[3]);
    char fill = static_cast<char>(row == top || row == bottom ? box[1] : ' ');
    char last = static_cast<char>(row == top ? box[2] : row == bottom ? box[5] : box[3]);
    frame.push_back(first);
    frame.append(static_cast<size_t>(inner), fill);
    frame.push_back(last);
  }
  emit_text(frame);
  flush_output();
  return true;
}

bool send_screen_file(const char* name) {
  service();
  dos::File file;
  // Only a regular file: a named pipe or device under a screen file's name
  // would stop the session (and every check of the caller's line) in the open.
  if (!dos::open_file(name, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file))
    return false;
  bool rip = is_rip_name(name);
  char buffer[8192];
  int64_t offset = 0;
  int lines = 0;
  bool non_stop = false, prompt_due = false;
  LineEnds ends;
  std::string mended;
  mended.reserve(2 * sizeof buffer);
  for (;;) {
    ssize_t n = dos::read_at(file, buffer, sizeof buffer, offset);
    if (n <= 0) {
      finish_line_ends(&ends, &mended);
      if (!rip && !mended.empty())
        send_paged(mended.data(), mended.size(), &lines, &non_stop, &prompt_due);
      break;
    }
    offset += n;
    if (rip) {
      emit_caller(buffer, static_cast<size_t>(n));
    } else {
      mend_line_ends(&ends, buffer, static_cast<size_t>(n), &mended);
      if (!send_paged(mended.data(), mended.size(), &lines, &non_stop, &prompt_due)) break;
    }
    flush_output();
    service();
  }
  dos::close_file(&file);
  state.caller_colour = kUnknownColour;  // the file set colours of its own
  flush_output();
  return true;
}

void set_status_line(bool on) {
  service();
  set_status_shown(&state.screen, on);
  refresh_status();
  flush_output();
}

void local_display(const char* text) {
  service();
  write_screen(&state.screen, text);
  flush_output();
}

void local_set_colour(uint8_t attribute) {
  set_screen_attribute(&state.screen, attribute);
}

void local_clear_screen() {
  service();
  blank_screen(&state.screen);
  flush_output();
}

void local_move_cursor(int row, int column) {
  move_screen_cursor(&state.screen, row, column);
}

const LocalScreen& local_screen() { return state.screen; }

}  // namespace kit
