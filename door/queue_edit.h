// Looking at and changing the request queue before it is generated.
#pragma once

void edit_queue();   // E: remove single files
void purge_queue();  // P: remove all files after a warning
void show_queue();   // S: list the queued files with their list lines
