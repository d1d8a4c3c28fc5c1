// One caller's door session: the start-up order, the one-key main menu, the
// log-off and the shut-down routine the kit runs on every exit. The top of
// the door: it owns the session's DoorState and hands it to the modules.
#pragma once

#include "door/door_state.h"

// The door's own exit code for every end it starts itself.
inline constexpr int kDoorExitCode = 12;

// Runs the whole session; returns only when start-up fails before the kit
// runs (the kit's exit ends the program otherwise).
int run_door(int argc, char** argv);

// The shut-down routine, run by the kit's before-exit hook (registered at
// start-up; the kit runs it on every end): the user record stored only
// when it was loaded, the caller's screen length and ANSI flag given back,
// idle callers purged, the tables closed.
void shut_down_session(DoorState& state);

// The main menu's action for one key (0 = none came): true when the key
// ends the session (Q). Keys that mean nothing change nothing.
bool dispatch_menu_key(DoorState& state, int key);
