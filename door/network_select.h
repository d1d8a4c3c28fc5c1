// The current remote system: one in-use slot of the network list, chosen
// from a numbered list and stepped with "<" and ">".
#pragma once

#include <string>

#include "door/door_state.h"

// Makes the entry with that slot current; nothing changes when none exists.
void select_network_slot(DoorState& state, int slot);
// One pass of the choose screen.
void choose_network_address(DoorState& state);
// direction < 0 for "<", > 0 for ">": the neighbouring in-use slot, with
// wrap-around; the status window is redrawn.
void step_network_slot(DoorState& state, int direction);
// filelist_dir followed by the list name of `entry` (the current system's
// when none is given).
std::string file_list_path(const PathsRecord& paths, const NetworkEntry& entry);
std::string current_file_list_path(const DoorState& state);
