// Searches of the remote file lists; results are only shown, nothing is
// queued from them. M and F make each system they visit current in turn;
// the main loop puts the caller's system back afterwards.
#pragma once

#include <string>
#include <string_view>

void keyword_search();     // K: the current system's list
void multi_node_search();  // M: every in-use system's list
void filename_search();    // F: file names in every in-use system's list

// F's search text as matched: without its leading "*" characters and cut
// at the next "*" ("*.*" gives ".", "DOOM*.ZIP" gives "DOOM"). Reducing
// again changes nothing.
std::string reduce_file_name_text(std::string_view text);
