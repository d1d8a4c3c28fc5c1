#include "door/network_select.h"

#include <cstdlib>

#include "door/door_config.h"
#include "door/prompts.h"
#include "door/screens.h"
#include "platform/kit/kit.h"

namespace {

constexpr int kLinesPerPage = 19;

bool slot_in_use(const DoorState& state, int slot) {
  const NetworkEntry* entry = door_network_entry(state.networks, slot);
  return entry != nullptr && network_entry_in_use(*entry);
}

// The numbered list of the systems in use, paused every 19 lines. Walks
// the slots directly: every in-use slot is listed, however many records
// the file holds.
void list_network_addresses(const DoorState& state) {
  int printed = 0;
  for (int slot = 0; slot < kNetworkSlots; ++slot) {
    const NetworkEntry* entry = door_network_entry(state.networks, slot);
    if (entry == nullptr || !network_entry_in_use(*entry)) continue;
    kit::print_formatted("@\x0e%3d: @\x03%-18.18s@\x07%-34.34s\n\r", slot + 1,
                         entry->address.c_str(), entry->description.c_str());
    if (++printed == kLinesPerPage) {
      prompt_any_key(AnyKey::kGreyOnLine);
      kit::display("\n\r");
      printed = 0;
    }
  }
}

}  // namespace

void select_network_slot(DoorState& state, int slot) {
  const NetworkEntry* entry = door_network_entry(state.networks, slot);
  if (entry == nullptr) return;
  state.area.entry = entry;
}

void choose_network_address(DoorState& state) {
  const int remembered = state.area.slot();
  kit::clear_screen();
  kit::print_formatted("@\x0a\n\r FREQable NETWORK ADDRESS's :\n\r\n\r");
  list_network_addresses(state);
  kit::print_formatted("\n\r\n\r\n\r");
  kit::move_cursor(23, 1);
  kit::print_formatted("@\x0e CHOOSE NETWORK ADDRESS: ");
  kit::set_colour(colour::kWhite);
  char typed[4];
  kit::line_input(typed, 3, '0', '9');
  int choice = std::atoi(typed) - 1;  // an empty line gives -1
  select_network_slot(state, choice);  // makes `choice` current when it exists
  if (slot_in_use(state, choice)) {
    state.session.area_chosen = true;
    return;
  }
  kit::print_formatted("@\x0c\n\r File Area Does Not Exist!\n\r");
  show_any_key_prompt(AnyKey::kGreyIndented);
  select_network_slot(state, remembered);
  wait_any_key();
}

void step_network_slot(DoorState& state, int direction) {
  int step = direction < 0 ? -1 : 1;
  int candidate = state.area.slot();
  // One round over every slot at most: it ends on the current slot, which
  // is in use, at the latest.
  for (int tries = 0; tries < kNetworkSlots; ++tries) {
    candidate += step;
    if (candidate >= kNetworkSlots) candidate = 0;
    if (candidate < 0) candidate = kNetworkSlots - 1;
    if (slot_in_use(state, candidate)) {
      select_network_slot(state, candidate);
      break;
    }
  }
  show_status_window(state);
}

std::string file_list_path(const PathsRecord& paths, const NetworkEntry& entry) {
  return paths.filelist_dir + entry.filelist_name;
}

std::string current_file_list_path(const DoorState& state) {
  if (state.area.entry == nullptr) return state.paths.filelist_dir;
  return file_list_path(state.paths, *state.area.entry);
}
