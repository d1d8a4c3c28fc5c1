// What the caller and the sysop see outside the functional screens: RIP
// output helpers and reset, the main menu and status window in both modes,
// bulletin and help, RIP detection and the ANSI question.
#pragma once

#include "door/door_state.h"

// Colour 0, then the text to the caller only, unscanned, no local echo.
void send_raw_line(const char* text);
// printf-style into a 512-byte buffer, sent to the caller only.
void send_formatted_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// RIP screen reset; nothing when RIP is off.
void rip_reset(const SessionState& session);
void show_menu_screen(const DoorState& state);
void show_status_window(const DoorState& state);
void show_bulletin(const SessionState& session);
void show_help(const SessionState& session);
void show_local_text_file(const char* name);
// Sets session->rip_mode when the caller's terminal answers as a RIP one.
void detect_rip(SessionState* session);
// True when the caller accepts; after a refusal (told to the caller) the
// session cannot go on.
bool ask_ansi();
