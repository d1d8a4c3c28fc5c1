// Looking at and changing the request queue before it is generated.
#pragma once

#include "door/door_state.h"

void edit_queue(DoorState& state);   // E: remove single files
void purge_queue(DoorState& state);  // P: remove all files after a warning
void show_queue(DoorState& state);   // S: list the queued files with their list lines
