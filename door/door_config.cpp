#include "door/door_config.h"

#include "door/door_session.h"
#include "platform/kit/kit.h"

PathsRecord door_paths;
NetworkList door_networks;

namespace {

// Lookups by slot, filled once the list is loaded: the list may hold any
// number of records, and the door looks slots up on every screen.
const NetworkEntry* slot_index[kNetworkSlots] = {};

void index_network_slots() {
  for (const NetworkEntry*& entry : slot_index) entry = nullptr;
  // The list is in ascending slot order, the record found by a lookup
  // first within its slot.
  for (const NetworkEntry& entry : door_networks.entries) {
    if (entry.slot < 0 || entry.slot >= kNetworkSlots) continue;
    if (slot_index[entry.slot] == nullptr) slot_index[entry.slot] = &entry;
  }
}

}  // namespace

void load_door_paths() {
  if (load_paths_record(&door_paths)) return;
  kit::clear_screen();
  kit::print_formatted("@\x0c\n\rFatal Error!\n\r@\x0fMOXEL_10.PTH File Not Found!");
  kit::print_formatted("@\x0e\n\rYou Must Run MOXELCFG.EXE First!");
  kit::pause_ms(4500);
  kit::exit_kit(kDoorExitCode, false);
}

void load_door_networks() {
  switch (load_network_list(&door_networks)) {
    case NetworkLoad::kLoaded:
      break;
    case NetworkLoad::kCreatedEmpty:
      kit::local_display("\n\r File Base File's Are Being Initialized!");
      kit::pause_ms(200);
      kit::local_display("               Please Wait");
      kit::pause_ms(300);
      break;
    case NetworkLoad::kOutOfMemory:
      kit::local_display("\n\r Fatal Error, Out of Memory!");
      kit::pause_ms(1000);
      break;
    case NetworkLoad::kUnavailable:
      // There but unreadable (or missing and impossible to create): the
      // sysop learns why no system can be chosen; the caller sees the
      // empty list.
      kit::local_display("\n\r MOXEL_10.DAT Cannot Be Read!");
      kit::pause_ms(1000);
      break;
  }
  index_network_slots();
}

const NetworkEntry* door_network_entry(int slot) {
  if (slot < 0 || slot >= kNetworkSlots) return nullptr;
  return slot_index[slot];
}
