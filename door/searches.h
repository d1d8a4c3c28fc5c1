// Searches of the remote file lists; results are only shown.
#pragma once

void keyword_search();     // K: the current system's list
void multi_node_search();  // M: every in-use system's list
void filename_search();    // F: file names in every in-use system's list
