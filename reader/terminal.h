// The reader's console on a Unix terminal: the screen model drawn with ANSI
// sequences in the top-left 80 x 25 cells of the terminal (on its alternate
// screen), and the keys read back as the byte the viewer acts on.
//
// Whatever ends the program (its own end, the invalid-drive abort, SIGTERM,
// SIGHUP, SIGINT, SIGQUIT or a crash signal), the terminal is given back as
// it was: input mode, cursor, colours, line wrap and the user's screen.
#pragma once

#include <string>

#include "reader/screen.h"

namespace reader {

// Key value returned when the input has ended (the viewer then ends).
constexpr int kEndOfInput = -1;

// How long a lone Esc byte is waited on before it counts as the Esc key.
constexpr int kEscapeWaitMs = 50;

// The bytes that show CP437 character `c` on the terminal: its UTF-8 glyph,
// or the byte itself for a CP437 terminal, where control bytes that the
// terminal would act on are replaced by a look-alike.
std::string glyph_for(unsigned char c, bool utf8);

// Switches the terminal to the reader's screen (raw keys, alternate screen;
// UTF-8 glyphs when the locale is UTF-8) and has it given back on every
// end, signals included (platform/dos/terminal.h). Without a terminal on
// standard input the keys are read as they come.
void start_terminal();

// Draws what changed in `screen` since the last call.
void draw_screen(const Screen& screen);

// Waits for a key and returns the byte the viewer acts on: the byte itself
// for a plain key, the second byte of the DOS two-byte code for cursor keys,
// PgUp, PgDn and function keys (Up 72, Down 80, PgUp 73, PgDn 81, F3 61),
// 0 for a sequence that has no meaning here, kEndOfInput at end of input.
int read_key();

// Gives the terminal back; safe to call more than once.
void restore_terminal();

// Decodes the bytes after an Esc byte, for tests: `next` yields the
// following byte or -1 when none arrives in time. Returns the key value and
// sets *pushed_back to a byte that belongs to the next key, or -1.
int decode_escape(int (*next)(void* context), void* context, int* pushed_back);

}  // namespace reader
