#include "door/request_queue.h"

RequestQueue request_queue;

// Filled in by the file-list module's own change.
void show_file_list() {}
void add_to_queue() {}
