#include "door/searches.h"

void keyword_search() {}
void multi_node_search() {}
void filename_search() {}
