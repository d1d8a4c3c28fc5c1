// The engine's error message on the local console. The wait for a key is
// the only console input of the engine; it happens only when standard input
// is a terminal, so an unattended run (an event, a pipe) never hangs here.
#include <cstdio>
#include <string>

#include "platform/dos/terminal.h"
#include "platform/xbase/engine.h"

namespace xbase {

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
  dos::console_wait_key();
  fputs("\r\n", stderr);
  fflush(stderr);
}

}  // namespace xbase
