#include "door/network_select.h"

#include <cstdlib>

#include "door/door_config.h"
#include "door/door_session.h"
#include "door/screens.h"
#include "platform/kit/kit.h"

CurrentArea current_area;

namespace {

constexpr int kLinesPerPage = 19;

bool slot_in_use(int slot) {
  const NetworkEntry* entry = door_network_entry(slot);
  return entry != nullptr && network_entry_in_use(*entry);
}

void wait_any_key() {
  kit::print_formatted("@\x07 Any Key To Continue [@\x0c\xfe@\x07]");
  kit::get_key(true);
}

// The numbered list of the systems in use, paused every 19 lines. Walks
// the slots directly: every in-use slot is listed, however many records
// the file holds.
void list_network_addresses() {
  int printed = 0;
  for (int slot = 0; slot < kNetworkSlots; ++slot) {
    const NetworkEntry* entry = door_network_entry(slot);
    if (entry == nullptr || !network_entry_in_use(*entry)) continue;
    kit::print_formatted("@\x0e%3d: @\x03%-18.18s@\x07%-34.34s\n\r", slot + 1,
                         entry->address.c_str(), entry->description.c_str());
    if (++printed == kLinesPerPage) {
      wait_any_key();
      kit::display("\n\r");
      printed = 0;
    }
  }
}

}  // namespace

void select_network_slot(int slot) {
  const NetworkEntry* entry = door_network_entry(slot);
  if (entry == nullptr) return;
  current_area.current_slot = entry->slot;
  current_area.filelist_name = entry->filelist_name;
  current_area.address = entry->address;
  current_area.description = entry->description;
  current_area.hold_flag = entry->hold_flag;
}

void choose_network_address() {
  int remembered = current_area.current_slot;
  kit::clear_screen();
  kit::print_formatted("@\x0a\n\r FREQable NETWORK ADDRESS's :\n\r\n\r");
  list_network_addresses();
  kit::print_formatted("\n\r\n\r\n\r");
  kit::move_cursor(23, 1);
  kit::print_formatted("@\x0e CHOOSE NETWORK ADDRESS: ");
  kit::set_colour(15);
  char typed[4];
  kit::line_input(typed, 3, '0', '9');
  int choice = std::atoi(typed) - 1;  // an empty line gives -1
  select_network_slot(choice);  // makes `choice` current when it exists
  if (slot_in_use(choice)) {
    session.area_chosen = true;
    return;
  }
  kit::print_formatted("@\x0c\n\r File Area Does Not Exist!\n\r");
  kit::print_formatted("@\x07\n\r Any Key To Continue [@\x0c\xfe@\x07]");
  select_network_slot(remembered);
  kit::get_key(true);
}

void step_network_slot(int direction) {
  int step = direction < 0 ? -1 : 1;
  int candidate = current_area.current_slot;
  // One round over every slot at most: it ends on the current slot, which
  // is in use, at the latest.
  for (int tries = 0; tries < kNetworkSlots; ++tries) {
    candidate += step;
    if (candidate >= kNetworkSlots) candidate = 0;
    if (candidate < 0) candidate = kNetworkSlots - 1;
    if (slot_in_use(candidate)) {
      select_network_slot(candidate);
      break;
    }
  }
  show_status_window();
}

std::string current_file_list_path() {
  return door_paths.filelist_dir + current_area.filelist_name;
}
