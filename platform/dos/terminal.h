// The process's own terminal as a full-screen console: raw keys from
// standard input, screen bytes to standard output, and the terminal given
// back on every end.
//
// A program enters the console with the bytes that set up its screen and
// the bytes that undo them. From then on whatever ends the process (its own
// end, SIGTERM, SIGHUP, SIGINT, SIGQUIT or a crash signal) first writes the
// undo bytes and puts the input mode back as it was; a stop (SIGTSTP) does
// the same, and the continue after it sets the console up again and asks
// for a redraw, as a change of the terminal's size does.
#pragma once

#include <string_view>

namespace dos {

// True when the locale (LC_ALL, LC_CTYPE or LANG, the first one set) names
// UTF-8.
bool console_locale_is_utf8();

// Sets raw input (no echo, no line editing, no flow control, Ctrl-Z a key
// like any other; Ctrl-C still interrupts) when standard input is a terminal, writes `enter_bytes` and
// installs the handlers that give the terminal back. Both byte strings must
// stay valid until console_leave(). Without a terminal on standard input
// the keys are read as they come.
void console_enter(std::string_view enter_bytes, std::string_view leave_bytes);

// Writes the leave bytes and puts the input mode back; safe to call more
// than once and when console_enter() was never called.
void console_leave();

// Writes all of `bytes` to standard output (a closed terminal drops them).
void console_write(std::string_view bytes);

// Results of console_read_byte() besides a byte value 0-255.
constexpr int kConsoleTimeout = -1;
constexpr int kConsoleEnd = -2;
constexpr int kConsoleRedraw = -3;

// One byte of input within `timeout_ms` milliseconds (-1: no limit);
// kConsoleTimeout when none came, kConsoleEnd at the end of input or on an
// error, kConsoleRedraw (before or while waiting) once after the terminal
// changed size or the program was continued after a stop: the caller draws
// its whole screen again and reads on.
int console_read_byte(int timeout_ms);

// Waits for one key on standard input when it is a terminal, with echo and
// line editing off while it waits and the input mode put back after; does
// nothing otherwise, so that an unattended run never waits here. Used
// outside the full-screen console.
void console_wait_key();

}  // namespace dos
