// The engine's error message on the local console. The wait for a key is
// the only console input of the engine; it happens only when standard input
// is a terminal, so an unattended run (an event, a pipe) never hangs here.
#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/xbase/engine.h"

namespace xbase {
namespace {

void wait_for_key() {
  termios saved{};
  bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios t = saved;
    t.c_lflag &= tcflag_t(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  char c;
  while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace

void show_error_message(int code, std::string_view detail) {
  std::string text = "\r\n\r\nError Number " + std::to_string(code) + "\r\n" +
                     error_description(code);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  text += "\r\nPress a key ...";
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
  if (isatty(STDIN_FILENO)) wait_for_key();
  fputs("\r\n", stderr);
  fflush(stderr);
}

}  // namespace xbase
