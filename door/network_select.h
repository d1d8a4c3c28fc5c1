// The current remote system: one in-use slot of the network list, chosen
// from a numbered list, stepped with "<" and ">", and visited by searches.
#pragma once

#include <cstdint>
#include <string>

struct CurrentArea {
  int16_t current_slot = 0;   // 0-based; callers see current_slot + 1
  std::string filelist_name;  // copies of the selected entry's fields
  std::string address;
  std::string description;
  std::string hold_flag;
};
extern CurrentArea current_area;

// Makes the entry with that slot current; nothing changes when none exists.
void select_network_slot(int slot);
// One pass of the choose screen.
void choose_network_address();
// direction < 0 for "<", > 0 for ">": the neighbouring in-use slot, with
// wrap-around; the status window is redrawn.
void step_network_slot(int direction);
// filelist_dir followed by the current filelist_name.
std::string current_file_list_path();
