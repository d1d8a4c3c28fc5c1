#include "door/door_config.h"

#include "platform/kit/kit.h"

namespace {

void index_network_slots(DoorNetworks* networks) {
  networks->slot_index.fill(nullptr);
  // The list is in ascending slot order, the record found by a lookup
  // first within its slot.
  for (const NetworkEntry& entry : networks->list.entries) {
    if (entry.slot < 0 || entry.slot >= kNetworkSlots) continue;
    const NetworkEntry*& indexed = networks->slot_index[static_cast<size_t>(entry.slot)];
    if (indexed == nullptr) indexed = &entry;
  }
}

}  // namespace

bool load_door_paths(PathsRecord* paths) {
  if (load_paths_record(paths)) return true;
  kit::clear_screen();
  kit::print_formatted("@\x0c\n\rFatal Error!\n\r@\x0fMOXEL_10.PTH File Not Found!");
  kit::print_formatted("@\x0e\n\rYou Must Run MOXELCFG.EXE First!");
  kit::pause_ms(4500);
  return false;
}

void load_door_networks(DoorNetworks* networks) {
  switch (load_network_list(&networks->list)) {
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
  index_network_slots(networks);
}

const NetworkEntry* door_network_entry(const DoorNetworks& networks, int slot) {
  if (slot < 0 || slot >= kNetworkSlots) return nullptr;
  return networks.slot_index[static_cast<size_t>(slot)];
}
