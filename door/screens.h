// What the caller and the sysop see outside the functional screens: RIP
// output helpers and reset, the main menu and status window in both modes,
// bulletin and help, RIP detection and the ANSI question.
#pragma once

// Colour 0, then the text to the caller only, unscanned, no local echo.
void send_raw_line(const char* text);
// printf-style into a 512-byte buffer, sent to the caller only.
void send_formatted_raw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// RIP screen reset; nothing when RIP is off.
void rip_reset();
void show_menu_screen();
void show_status_window();
void show_bulletin();
void show_help();
void show_local_text_file(const char* name);
void detect_rip();
// Returns only when the caller accepts; a refusal ends the session.
void ask_ansi();
