#include "import/console.h"

#include <cstdarg>

#include "platform/dos/dos.h"

namespace import_console {

namespace {

bool on_terminal() {
  static const bool terminal = dos::is_terminal(1);
  return terminal;
}

// PC colour number (0-7, red and blue swapped against ANSI) to ANSI.
int ansi_colour(int pc) {
  static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[pc & 7];
}

}  // namespace

void set_text_attribute(int attribute) {
  if (!on_terminal()) return;
  if (attribute == kLightGrey) {  // the PC default: the terminal's own colours
    std::fputs("\x1b[0m", stdout);
    return;
  }
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::printf("\x1b[0;%s3%d;4%dm", (foreground & 8) ? "1;" : "",
              ansi_colour(foreground), ansi_colour(background));
}

void clear_screen() {
  if (!on_terminal()) return;
  std::fputs("\x1b[2J\x1b[H", stdout);
}

void print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void flush() { std::fflush(stdout); }

}  // namespace import_console
