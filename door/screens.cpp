#include "door/screens.h"

void send_raw_line(const char*) {}
void send_formatted_raw(const char*, ...) {}
void rip_reset() {}
void show_menu_screen() {}
void show_status_window() {}
void show_bulletin() {}
void show_help() {}
void show_local_text_file(const char*) {}
void detect_rip() {}
void ask_ansi() {}
