// The import utility's console: progress lines on standard output, and the
// PC text attributes and screen clearing of the local console, which become
// ANSI sequences only when standard output is a terminal (redirected output
// carries the text alone).
#pragma once

#include <cstdio>

namespace import_console {

// PC text attributes used by the utility.
inline constexpr int kLightGrey = 7;   // background black, light grey text
inline constexpr int kCyan = 3;        // after the banner
inline constexpr int kLightCyan = 11;  // while arrivals are reported

// Sets the text attribute (low nibble foreground, high nibble background).
void set_text_attribute(int attribute);
// Clears the screen and homes the cursor.
void clear_screen();
// printf to standard output.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes buffered output out, before a pause or an exit.
void flush();

}  // namespace import_console
