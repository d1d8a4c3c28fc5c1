// One caller's door session: the start-up order, the one-key main menu, the
// log-off and the shut-down routine the kit runs on every exit.
#pragma once

#include <cstdint>
#include <string>

// Session state, one instance for the run, read directly by the door's
// modules.
struct SessionState {
  std::string user_name;           // the caller's name, ASCII upper case
  std::string shown_name;          // user_name with control bytes as "?"
                                   // (for the log and the local screen)
  bool rip_mode = false;           // screens are drawn with RIPscrip
  bool caller_had_ansi = false;    // the kit reported ANSI at start-up
  int16_t saved_screen_length = 24;  // the caller's own screen length
  bool area_chosen = false;        // the choose screen accepted a slot
  bool user_record_loaded = false; // load_user_record has run this session
};
extern SessionState session;

// The door's own exit code for every end it starts itself.
inline constexpr int kDoorExitCode = 12;

// Runs the whole session; returns only when start-up fails before the kit
// runs (the kit's exit ends the program otherwise).
int run_door(int argc, char** argv);

// The shut-down routine, the kit's before-exit hook (registered at
// start-up; the kit runs it on every end): the user record stored only
// when it was loaded, the caller's screen length and ANSI flag given back,
// idle callers purged, the tables closed.
void shut_down_session();

// The main menu's action for one key (0 = none came): true when the key
// ends the session (Q). Keys that mean nothing change nothing.
bool dispatch_menu_key(int key);
