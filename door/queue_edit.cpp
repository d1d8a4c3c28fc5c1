#include "door/queue_edit.h"

void edit_queue() {}
void purge_queue() {}
void show_queue() {}
