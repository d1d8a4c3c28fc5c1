// Searches of the remote file lists; results are only shown, nothing is
// queued from them. M and F visit every system in turn, each result
// printed with the address of the system whose list it came from; the
// current system stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "door/door_state.h"

void keyword_search(DoorState& state);     // K: the current system's list
void multi_node_search(DoorState& state);  // M: every in-use system's list
void filename_search(DoorState& state);    // F: file names in every in-use system's list

// F's search text as matched: without its leading "*" characters and cut
// at the next "*" ("*.*" gives ".", "DOOM*.ZIP" gives "DOOM"). Reducing
// again changes nothing.
std::string reduce_file_name_text(std::string_view text);
