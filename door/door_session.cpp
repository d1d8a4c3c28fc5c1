#include "door/door_session.h"

#include <cstdio>
#include <cstring>

#include "common/table_message.h"
#include "common/tables.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "door/network_select.h"
#include "door/prompts.h"
#include "door/queue_edit.h"
#include "door/request_generation.h"
#include "door/request_queue.h"
#include "door/screens.h"
#include "door/searches.h"
#include "door/user_accounting.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

constexpr int kInactivitySeconds = 180;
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
void log_kit_end(const DoorState& state) {
  const char* reason = kit_end_reason(kit::ending_code());
  if (reason == nullptr) return;
  std::string node = kit::control.node > 0 ? std::to_string(kit::control.node) : "?";
  log_line(state.paths.log_file, "> %s %s left FREQ MOXEL Door on node %s: %s\n",
           log_stamp().c_str(), state.session.shown_name.c_str(), node.c_str(), reason);
}

// The session's state for the kit's before-exit hook, which takes no
// argument: set once, before the hook is registered, to run_door's record.
DoorState* hooked_state = nullptr;

void shut_down_hook() { shut_down_session(*hooked_state); }

}  // namespace

void shut_down_session(DoorState& state) {
  const SessionState& session = state.session;
  log_kit_end(state);
  // Counts held in memory before the record was loaded are not the
  // caller's: they never replace the stored ones.
  if (session.user_record_loaded) store_user_record(state);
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

void take_kit_settings(DoorState& state) {
  SessionState& session = state.session;
  hooked_state = &state;
  kit::control.before_exit = shut_down_hook;
  std::snprintf(kit::control.status_caption, sizeof kit::control.status_caption, "%-79.79s",
                kStatusCaption);
  kit::control.inactivity_timeout = kInactivitySeconds;
  // The caller's own ANSI setting, taken before anything can end the
  // session, so that every end gives it back.
  session.caller_had_ansi = kit::control.ansi;
  session.saved_screen_length = static_cast<int16_t>(kit::control.screen_length);
  kit::control.screen_length = kUnpagedScreenLength;
  session.user_name = dos::ascii_upper(kit::control.caller_name);
  session.shown_name = printable_text(session.user_name);
}

// False when the caller's terminal cannot show the door.
bool find_terminal_type(SessionState* session) {
  if (kit::control.baud_rate == 0) return true;  // local: the sysop's own screen
  detect_rip(session);
  return session->rip_mode || ask_ansi();
}

void show_bulletin_full_screen(const SessionState& session) {
  kit::set_status_line(false);
  kit::clear_screen();
  show_bulletin(session);
  kit::set_status_line(true);
}

void load_caller_record(DoorState& state) {
  load_user_record(state);  // marks the record loaded only when it was read or made
  store_user_record(state);
}

// A stored message that could not be written ends the door as the writer
// ends a program: an ordinary exit under the kit, whose hook stores the
// counts of the requests made so far.
void generate_or_end(DoorState& state) {
  if (generate_requests(state) == GenerationEnd::kMessageUnwritten)
    kit::exit_kit(kit::kExitOrdinary, false);
}

// ------------------------------------------------------------ main menu

// A search visits other systems without making them current: the current
// system stays.
void run_search(DoorState& state, void (*search)(DoorState&)) {
  rip_reset(state.session);
  kit::set_status_line(false);
  search(state);
  kit::set_status_line(true);
  show_menu_screen(state);
}

void run_command(DoorState& state, void (*command)(DoorState&)) {
  rip_reset(state.session);
  command(state);
  show_menu_screen(state);
}

void toggle_rip_mode(DoorState& state) {
  SessionState& session = state.session;
  if (session.rip_mode) {
    rip_reset(session);
    session.rip_mode = false;
  } else {
    kit::clear_screen();
    session.rip_mode = true;
  }
  rip_reset(session);
  show_menu_screen(state);
}

void view_file_list(DoorState& state) {
  rip_reset(state.session);
  kit::set_colour(colour::kCyan);
  kit::clear_screen();
  show_file_list(state);
  show_menu_screen(state);
}

void help_screen(DoorState& state) {
  kit::set_status_line(false);
  kit::set_colour(colour::kGrey);
  kit::clear_screen();
  show_help(state.session);
  kit::set_status_line(true);
  show_menu_screen(state);
}

void main_loop(DoorState& state) {
  for (;;) {
    kit::set_colour(colour::kGrey);
    if (dispatch_menu_key(state, kit::wait_for_key(kMenuKeyWaitMs))) return;
  }
}

// ------------------------------------------------------------ log-off

void offer_generation(DoorState& state) {
  if (state.queue.queue_count <= 0) return;
  rip_reset(state.session);
  kit::clear_screen();
  kit::print_formatted("@\x0eMOXEL FILE REQUEST SYSTEM NOTICE:\n\r");
  kit::print_formatted(
      "@\x0b\n\rYou are about to log out with@\x07 %d@\x0b file(s) still in the Request Queue\n\r",
      state.queue.queue_count);
  kit::print_formatted("Would you like to (@\x0fG@\x0b)enerate a request to the remote system for them?\n\r");
  kit::print_formatted("(@\x0eY@\x0b)es (@\x0eN@\x0b)o");
  char answer = kit::get_answer("GYN");
  if (answer == 'G' || answer == 'Y') generate_or_end(state);
}

[[noreturn]] void log_off(DoorState& state) {
  offer_generation(state);
  rip_reset(state.session);
  kit::clear_screen();
  kit::control.screen_length = state.session.saved_screen_length;
  kit::print_formatted("@\x0b\n\rFREQ MOXEL v1.00");
  std::string stamp = log_stamp();
  const std::string& log = state.paths.log_file;
  log_line(log, "> %s %s exited FREQ MOXEL Door\n", stamp.c_str(),
           state.session.shown_name.c_str());
  log_line(log, "> %s FREQ MOXEL Door 1.00\n", stamp.c_str());
  kit::pause_ms(800);
  kit::exit_kit(kDoorExitCode, false);
}

}  // namespace

bool dispatch_menu_key(DoorState& state, int key) {
  if (key <= 0 || kit::is_extended_key(key)) return false;
  switch (dos::ascii_upper(static_cast<char>(key))) {
    case 'A': run_command(state, add_to_queue); break;
    case 'G': run_command(state, generate_or_end); break;
    case 'E': run_command(state, edit_queue); break;
    case 'P': run_command(state, purge_queue); break;
    case 'S': run_command(state, show_queue); break;
    case 'L': view_file_list(state); break;
    case 'K': run_search(state, keyword_search); break;
    case 'F': run_search(state, filename_search); break;
    case 'M': run_search(state, multi_node_search); break;
    case '*': toggle_rip_mode(state); break;
    case '<': step_network_slot(state, -1); break;
    case '>': step_network_slot(state, 1); break;
    case 'H': help_screen(state); break;
    case 'C': run_command(state, choose_network_address); break;
    case 'Q': return true;
    default: break;
  }
  return false;
}

int run_door(int argc, char** argv) {
  if (!take_drop_file_argument(argc, argv)) return 1;
  if (!netmail_setting_usable()) return 1;
  // The session's one state record. The program ends through the kit's
  // exit from within this call, so the record outlives every use of it,
  // the shut-down hook's included.
  DoorState state;
  // A table refused at start ends the door with the engine's status (its
  // low eight bits), its message shown.
  report_table_errors_on_console();
  if (int refused = open_files_table()) return refused & 0xFF;
  if (int refused = open_users_table()) return refused & 0xFF;
  kit::start_kit();
  take_kit_settings(state);
  if (!load_door_paths(&state.paths)) kit::exit_kit(kDoorExitCode, false);
  flush_kept_bso_requests(state.paths);
  load_door_networks(&state.networks);
  if (!find_terminal_type(&state.session)) kit::exit_kit(kDoorExitCode, false);
  kit::control.ansi = true;
  show_bulletin_full_screen(state.session);
  load_caller_record(state);
  while (!state.session.area_chosen) choose_network_address(state);
  log_line(state.paths.log_file, "> %s %s entered FREQ MOXEL Door\n", log_stamp().c_str(),
           state.session.shown_name.c_str());
  kit::clear_key_buffer();
  show_menu_screen(state);
  main_loop(state);
  log_off(state);
}
