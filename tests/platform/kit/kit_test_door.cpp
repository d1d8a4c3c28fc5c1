// A small door for driving the kit as a caller would. The first argument
// names what it does; the drop file comes from KIT_DROP (else searched);
// the before-exit hook appends "hook" to the file named by KIT_HOOK_LOG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kit/kit.h"

namespace {

bool drop_file_ansi = false;  // the ANSI flag as the drop file gave it

void hook() {
  const char* log = std::getenv("KIT_HOOK_LOG");
  if (log == nullptr) return;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "hook end=%d\n", kit::ending_code());
    std::fclose(f);
  }
  kit::print_formatted("@\x07\n\rbye from the hook\n\r");
}

[[noreturn]] void finish() {
  kit::get_key(true);
  kit::exit_kit(12, false);
}

void show_colours() {
  kit::clear_screen();
  kit::print_formatted("@\x1fWhite on blue@\x0e yellow@\x0e same@\x07 grey %s\n\r",
                       "a@b");
  kit::move_cursor(5, 10);
  kit::print_formatted("@\x0c" "At 5,10 %03d %-4.2s|", 7, "xyz");
  kit::set_colour(0x1f);
  kit::draw_window(20, 10, 40, 14);
  kit::move_cursor(12, 22);
  kit::display("\xb3 inside \xfe");
  kit::set_colour(0x07);
  kit::move_cursor(20, 1);
  kit::print_formatted("line one\n\rline two");
  kit::clear_to_end_of_line();
  kit::send_raw("!|RAW\n\r", 7, false);
}

void show_pages() {
  bool found = kit::send_screen_file("PAGES.ANS");
  bool missing = kit::send_screen_file("MISSING.ANS");
  bool rip = kit::send_screen_file("PAGES.RIP");
  kit::print_formatted("@\x07\n\rDONE found=%d missing=%d rip=%d\n\r", found, missing, rip);
}

void read_line() {
  int max = std::getenv("KIT_MAX") ? std::atoi(std::getenv("KIT_MAX")) : 5;
  char buffer[256];
  kit::print_formatted("Number: ");
  kit::line_input(buffer, max, '0', '9');
  kit::print_formatted("\n\r[%s]\n\rAnswer: ", buffer);
  char answer = kit::get_answer("GyN");
  kit::print_formatted("answer=%c\n\r", answer);
}

void show_info() {
  const kit::KitControl& c = kit::control;
  kit::print_formatted("name=[%s] baud=%ld len=%d min=%d ansi=%d port=%d handle=%d node=%d\n\r",
                       c.caller_name, c.baud_rate, c.screen_length, c.minutes_left,
                       drop_file_ansi ? 1 : 0, c.port, c.socket_handle, c.node);
}

// What goes to which screen, and the status line switched off and on.
void show_screens() {
  kit::clear_screen();
  kit::display("both screens\n\r");
  kit::send_raw("caller only\n\r", 13, false);
  kit::send_raw("raw echoed\n\r", 12, true);
  kit::local_display("local only\n\r");
  kit::get_key(true);
  kit::set_status_line(false);
  kit::move_cursor(25, 1);
  kit::display("row 25 text");
  kit::get_key(true);
  kit::set_status_line(true);
}

void pause_then_print() {
  kit::print_formatted("pausing\n\r");
  kit::pause_ms(std::atoi(std::getenv("KIT_PAUSE") ? std::getenv("KIT_PAUSE") : "1000"));
  kit::print_formatted("after pause\n\r");
}

// The caller's character set found out, then CP437 text of every kind of
// output and the keys typed, until q.
[[noreturn]] void idle_loop();

[[noreturn]] void show_charset() {
  kit::settle_caller_charset(std::getenv("KIT_NO_ASK") == nullptr);
  kit::print_formatted("utf8=%d\n\r", kit::caller_uses_utf8() ? 1 : 0);
  kit::print_formatted("@\x0e\xc9\xcd\xbb %s\n\r", "\xb0\xb1\xb2");
  kit::display("\xc8\xcd\xbc shade \xdb\n\r");
  kit::send_raw("raw \xfe\xff|\n\r", 9, true);
  kit::send_screen_file("LINES.ANS");
  kit::print_formatted("RIP:");
  kit::send_screen_file("LINES.RIP");
  kit::print_formatted("DONE\n\r");
  idle_loop();
}

[[noreturn]] void idle_loop() {
  for (;;) {
    int key = kit::get_key(false);
    if (key == 'q') kit::exit_kit(12, false);
    if (key == 'h') kit::exit_kit(12, true);  // and hang up
    if (key == 'x') std::exit(1);  // an ordinary exit while the kit runs
    if (key != 0) kit::print_formatted("key=%d\n\r", key);
  }
}

// Waits for keys as an idle door does between keys: one long wait that
// only input, a loss of the link or a signal ends.
[[noreturn]] void long_wait_loop() {
  for (;;) {
    int key = kit::wait_for_key(600000);
    if (key == 'q') kit::exit_kit(12, false);
    if (key != kit::kKeyNone) kit::print_formatted("key=%d\n\r", key);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "info";
  if (const char* drop = std::getenv("KIT_DROP"))
    std::strncpy(kit::control.drop_file_path, drop, sizeof kit::control.drop_file_path - 1);
  kit::start_kit();
  drop_file_ansi = kit::control.ansi;
  kit::control.before_exit = hook;
  std::snprintf(kit::control.status_caption, sizeof kit::control.status_caption,
                "Kit test door");
  if (const char* t = std::getenv("KIT_INACTIVITY")) kit::control.inactivity_timeout = std::atoi(t);
  if (std::getenv("KIT_ANSI_OFF")) kit::control.ansi = false;
  else kit::control.ansi = true;
  if (what == "colours") show_colours();
  else if (what == "pages") show_pages();
  else if (what == "line") read_line();
  else if (what == "info") show_info();
  else if (what == "screens") show_screens();
  else if (what == "pause") pause_then_print();
  else if (what == "idle") idle_loop();
  else if (what == "charset") show_charset();
  else if (what == "wait") long_wait_loop();
  else if (what == "exit6") std::exit(1);
  else if (what == "return") return 0;
  finish();
}
