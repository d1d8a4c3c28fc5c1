#include "door/network_select.h"

CurrentArea current_area;

void select_network_slot(int) {}
void choose_network_address() {}
void step_network_slot(int) {}
std::string current_file_list_path() { return {}; }
