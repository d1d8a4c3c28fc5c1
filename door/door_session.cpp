#include "door/door_session.h"

#include <cstdio>
#include <cstring>

#include "common/table_message.h"
#include "common/tables.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "door/network_select.h"
#include "door/queue_edit.h"
#include "door/request_generation.h"
#include "door/request_queue.h"
#include "door/screens.h"
#include "door/searches.h"
#include "door/user_accounting.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

SessionState session;

namespace {

constexpr int kInactivitySeconds = 180;
constexpr int kSessionScreenLength = 999;  // the kit never pages by itself
// How long one pass of the main loop waits for a key. The kit wakes for
// its own work (the minute count, the inactivity time-out) within the
// wait, so this only bounds how long the loop goes without a pass.
constexpr int kMenuKeyWaitMs = 1000;
constexpr const char* kStatusCaption = "FREQ MOXEL v1.00  -  FidoNet file requests for callers";

}  // namespace

namespace {

// The reason of an end the kit starts, for the log; nullptr for the door's
// own ends (already logged by log-off) and an ordinary exit.
const char* kit_end_reason(int code) {
  switch (code) {
    case kit::kExitCarrierLost: return "carrier lost";
    case kit::kExitTimeLimit: return "time limit reached";
    case kit::kExitInactivity: return "inactivity time-out";
    case kit::kExitSysopHangUp: return "hung up by the sysop";
    case kit::kExitSysopReturn: return "sent back to the BBS by the sysop";
    default: return nullptr;
  }
}

// One line for an end the kit starts, naming the node the drop file gives,
// so the lines of several nodes sharing the log can be told apart.
void log_kit_end() {
  const char* reason = kit_end_reason(kit::ending_code());
  if (reason == nullptr) return;
  std::string node = kit::control.node > 0 ? std::to_string(kit::control.node) : "?";
  log_line("> %s %s left FREQ MOXEL Door on node %s: %s\n", log_stamp().c_str(),
           session.shown_name.c_str(), node.c_str(), reason);
}

}  // namespace

void shut_down_session() {
  log_kit_end();
  // Counts held in memory before the record was loaded are not the
  // caller's: they never replace the stored ones.
  if (session.user_record_loaded) store_user_record();
  kit::control.screen_length = session.saved_screen_length;
  if (!session.caller_had_ansi) kit::control.ansi = false;
  purge_idle_users();
  close_files_table();
  close_users_table();
  release_table_memory();
}

namespace {

// ------------------------------------------------------------ start-up

// The kit's control block: the drop-file path given on the command line.
// A longer path than the kit's field holds is refused rather than cut,
// as a cut path would name another file.
bool take_drop_file_argument(int argc, char** argv) {
  if (argc < 2) return true;
  size_t length = std::strlen(argv[1]);
  if (length >= kit::kDropFilePathSize) {
    std::fprintf(stderr, "freqdoor: the drop-file path is longer than %zu characters: %s\n",
                 kit::kDropFilePathSize - 1, argv[1]);
    return false;
  }
  std::memset(kit::control.drop_file_path, 0, sizeof kit::control.drop_file_path);
  std::memcpy(kit::control.drop_file_path, argv[1], length);
  return true;
}

void take_kit_settings() {
  kit::control.before_exit = shut_down_session;
  std::snprintf(kit::control.status_caption, sizeof kit::control.status_caption, "%-79.79s",
                kStatusCaption);
  kit::control.inactivity_timeout = kInactivitySeconds;
  // The caller's own ANSI setting, taken before anything can end the
  // session, so that every end gives it back.
  session.caller_had_ansi = kit::control.ansi;
  session.saved_screen_length = static_cast<int16_t>(kit::control.screen_length);
  kit::control.screen_length = kSessionScreenLength;
  session.user_name = dos::ascii_upper(kit::control.caller_name);
  session.shown_name = printable_text(session.user_name);
}

void find_terminal_type() {
  if (kit::control.baud_rate == 0) return;  // local: the sysop's own screen
  detect_rip();
  if (!session.rip_mode) ask_ansi();
}

void show_bulletin_full_screen() {
  kit::set_status_line(false);
  kit::clear_screen();
  show_bulletin();
  kit::set_status_line(true);
}

void load_caller_record() {
  session_daily_limit = door_paths.daily_limit;
  load_user_record();  // marks the record loaded only when it was read or made
  store_user_record();
}

// ------------------------------------------------------------ main menu

// A search may visit other systems; the one current before it is current
// again afterwards.
void run_search(void (*search)()) {
  rip_reset();
  int remembered = current_area.current_slot;
  kit::set_status_line(false);
  search();
  kit::set_status_line(true);
  select_network_slot(remembered);
  show_menu_screen();
}

void run_command(void (*command)()) {
  rip_reset();
  command();
  show_menu_screen();
}

void toggle_rip_mode() {
  if (session.rip_mode) {
    rip_reset();
    session.rip_mode = false;
  } else {
    kit::clear_screen();
    session.rip_mode = true;
  }
  rip_reset();
  show_menu_screen();
}

void view_file_list() {
  rip_reset();
  kit::set_colour(3);
  kit::clear_screen();
  show_file_list();
  show_menu_screen();
}

void help_screen() {
  kit::set_status_line(false);
  kit::set_colour(7);
  kit::clear_screen();
  show_help();
  kit::set_status_line(true);
  show_menu_screen();
}

void main_loop() {
  for (;;) {
    kit::set_colour(7);
    if (dispatch_menu_key(kit::wait_for_key(kMenuKeyWaitMs))) return;
  }
}

// ------------------------------------------------------------ log-off

void offer_generation() {
  if (request_queue.queue_count <= 0) return;
  rip_reset();
  kit::clear_screen();
  kit::print_formatted("@\x0eMOXEL FILE REQUEST SYSTEM NOTICE:\n\r");
  kit::print_formatted(
      "@\x0b\n\rYou are about to log out with@\x07 %d@\x0b file(s) still in the Request Queue\n\r",
      request_queue.queue_count);
  kit::print_formatted("Would you like to (@\x0fG@\x0b)enerate a request to the remote system for them?\n\r");
  kit::print_formatted("(@\x0eY@\x0b)es (@\x0eN@\x0b)o");
  char answer = kit::get_answer("GYN");
  if (answer == 'G' || answer == 'Y') generate_requests();
}

[[noreturn]] void log_off() {
  offer_generation();
  rip_reset();
  kit::clear_screen();
  kit::control.screen_length = session.saved_screen_length;
  kit::print_formatted("@\x0b\n\rFREQ MOXEL v1.00");
  std::string stamp = log_stamp();
  log_line("> %s %s exited FREQ MOXEL Door\n", stamp.c_str(), session.shown_name.c_str());
  log_line("> %s FREQ MOXEL Door 1.00\n", stamp.c_str());
  kit::pause_ms(800);
  kit::exit_kit(kDoorExitCode, false);
}

}  // namespace

bool dispatch_menu_key(int key) {
  if (key <= 0 || kit::is_extended_key(key)) return false;
  switch (dos::ascii_upper(static_cast<char>(key))) {
    case 'A': run_command(add_to_queue); break;
    case 'G': run_command(generate_requests); break;
    case 'E': run_command(edit_queue); break;
    case 'P': run_command(purge_queue); break;
    case 'S': run_command(show_queue); break;
    case 'L': view_file_list(); break;
    case 'K': run_search(keyword_search); break;
    case 'F': run_search(filename_search); break;
    case 'M': run_search(multi_node_search); break;
    case '*': toggle_rip_mode(); break;
    case '<': step_network_slot(-1); break;
    case '>': step_network_slot(1); break;
    case 'H': help_screen(); break;
    case 'C': run_command(choose_network_address); break;
    case 'Q': return true;
    default: break;
  }
  return false;
}

int run_door(int argc, char** argv) {
  if (!take_drop_file_argument(argc, argv)) return 1;
  if (!netmail_setting_usable()) return 1;
  // A table refused at start ends the door with the engine's status (its
  // low eight bits), its message shown.
  report_table_errors_on_console();
  if (int refused = open_files_table()) return refused & 0xFF;
  if (int refused = open_users_table()) return refused & 0xFF;
  kit::start_kit();
  take_kit_settings();
  load_door_paths();
  flush_kept_bso_requests();
  load_door_networks();
  find_terminal_type();
  kit::control.ansi = true;
  show_bulletin_full_screen();
  load_caller_record();
  while (!session.area_chosen) choose_network_address();
  log_line("> %s %s entered FREQ MOXEL Door\n", log_stamp().c_str(), session.shown_name.c_str());
  kit::clear_key_buffer();
  show_menu_screen();
  main_loop();
  log_off();
}
