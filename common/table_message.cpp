/*
 * Turns a table engine error into text on standard error and holds it there until a key is
 * pressed.
 */
#include "common/table_message.h"

#include <cstdio>
#include <string>

#include "platform/dos/terminal.h"
#include "platform/xbase/engine.h"

void show_table_message(int code, std::string_view detail) {
  const std::string text = xbase::error_message_text(code, detail);
  fwrite(text.data(), 1, text.size(), stderr);
  // Pushes the text out before the wait, so it is readable during the pause.
  fflush(stderr);
  dos::console_wait_key();
  fputs("\r\n", stderr);
  fflush(stderr);
}

void report_table_errors_on_console() { xbase::set_error_reporter(show_table_message); }
