// The door kit: what a door needs to serve one caller on a BBS line.
//
// A door fills fields of `kit::control` (the control block), calls
// start_kit(), and then talks to the caller through the operations below.
// The kit does its background work (reading the link, counting minutes,
// the inactivity time-out, carrier checks, the local status line and the
// sysop's keys) inside every one of these calls, so a door's loops keep it
// serviced by calling the kit on every pass.
//
// Every end goes through exit_kit(): the before-exit hook runs exactly once,
// then the terminals are restored and the link closed. An ordinary exit()
// while the kit runs becomes exit_kit(kExitOrdinary, false). Ends the kit
// starts itself use the codes below.
//
// Text to the caller is CP437 bytes and ANSI sequences; line ends go out as
// the door writes them ("\n\r"). A caller whose terminal shows UTF-8
// (settle_caller_charset) gets every byte 0x80..0xFF as the UTF-8 form of
// its CP437 glyph, and its typed UTF-8 comes back as CP437. The local
// (sysop) screen mirrors the caller's output (see screen.h and
// docs/door-kit.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kit/input.h"
#include "platform/kit/screen.h"

namespace kit {

enum ExitCode : int {
  kExitStartupFailure = 1,  // no usable drop file, link not usable
  kExitCarrierLost = 2,     // the line dropped (also SIGHUP and SIGTERM)
  kExitSysopHangUp = 3,     // the sysop hung up on the caller
  kExitTimeLimit = 4,       // the caller's minutes ran out
  kExitInactivity = 5,      // no key for the inactivity time-out
  kExitOrdinary = 6,        // exit() called while the kit runs
  kExitSysopReturn = 0,     // the sysop sent the caller back to the BBS
};

inline constexpr size_t kDropFilePathSize = 60;   // 59 characters + NUL
inline constexpr size_t kCallerNameSize = 36;     // 35 characters + NUL
inline constexpr size_t kStatusCaptionSize = 80;  // 79 characters + NUL

// The control block. The door sets drop_file_path before start_kit(); the
// kit fills the caller's fields from the drop file; afterwards the door
// reads and sets any field, and the kit takes the new values at its next
// call. Text fields are NUL-terminated within their arrays.
struct KitControl {
  char drop_file_path[kDropFilePathSize] = {};  // empty: searched for
  long baud_rate = 0;                           // 0 = local session
  char caller_name[kCallerNameSize] = {};
  int screen_length = 24;         // lines between page prompts of screen files
  int minutes_left = 0;           // counts down once a minute
  bool ansi = false;              // caller takes ANSI colour and cursor codes
  int inactivity_timeout = 0;     // seconds without a key; 0 = none
  void (*before_exit)() = nullptr;
  char status_caption[kStatusCaptionSize] = {};
  // Frame of draw_window(): top-left, top, top-right, side, bottom-left,
  // bottom-right (CP437, single line by default).
  uint8_t box_chars[6] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
  // Read only: the COM port (0 none) and socket handle (-1 none) of the
  // drop file.
  int port = 0;
  int socket_handle = -1;
  // Read only: the node number the drop file gives (0 when it gives none).
  int node = 0;
};

extern KitControl control;

// ------------------------------------------------------------ life cycle

// Reads the drop file, opens the link and sets up the local screen. On a
// failure it prints the reason on standard error and ends the program with
// kExitStartupFailure (without the hook).
void start_kit();

// Ends the session: the hook (once), terminals restored, link closed (hung
// up first when `hang_up`), then the program ends with `code`.
[[noreturn]] void exit_kit(int code, bool hang_up);

// True between start_kit() and the end.
bool kit_running();

// The exit code of the end under way (for the before-exit hook: which end
// it is); -1 while no end is under way.
int ending_code();

// The caller's character set in a remote session, as FREQ_CHARSET asks:
// "cp437" or "utf8" as named; "auto" (the default, and any other value)
// asks the terminal when `may_ask` (an ANSI session): CR, the two bytes
// C3 A4 and ESC [ 6 n, then a wait of at most 1000 ms (scaled by
// FREQ_WAIT_SCALE) for the cursor position report, then CR, ESC [ K. One
// report with column 2 is a UTF-8 terminal; column 3, anything else or
// nothing is CP437. Does nothing in a local session. Keys typed meanwhile
// are kept; a report that comes later is dropped like any other.
void settle_caller_charset(bool may_ask);

// True when the caller's terminal takes UTF-8 (see above).
bool caller_uses_utf8();

// A fixed pause of the door (scaled by FREQ_WAIT_SCALE like every pause).
// Output is sent first, and the kit stays serviced while it waits: keys
// are kept, and carrier loss or the time limit end the session at once.
void pause_ms(int milliseconds);

// --------------------------------------------------------------- output

// printf-style formatting; in the format text, "@" and the byte after it
// set the colour (a PC text attribute) instead of being printed. Text
// substituted for conversions is never scanned for "@".
void print_formatted(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The text as it is, to the caller and the local screen.
void display(const char* text);

// Bytes to the caller as they are; to the local screen too when
// `local_echo`.
void send_raw(const void* bytes, size_t count, bool local_echo);

// Colour as a PC attribute (low nibble foreground, high nibble background);
// sent to the caller only when it changes and only with ANSI on.
void set_colour(uint8_t attribute);

void clear_screen();           // with ANSI off: a form feed
void clear_to_end_of_line();   // nothing with ANSI off
void move_cursor(int row, int column);  // 1-based; nothing with ANSI off

// A window in the current colour: a frame of box_chars from (left, top) to
// (right, bottom), 1-based columns and rows, with a blank inside. False
// (nothing drawn) with ANSI off or when the corners do not make a window.
bool draw_window(int left, int top, int right, int bottom);

// Sends a screen file from the current directory (name matched without
// regard to case). A name containing ".RIP" goes to the caller only,
// unchanged and without pauses; any other goes to both screens with a page
// prompt every screen_length lines (continue, stop, non-stop), a line feed
// without a CR before or after it sent as CR LF. False when not found or
// not a regular file.
bool send_screen_file(const char* name);

// ---------------------------------------------------------------- input

// The next key: waiting for one when `wait`; otherwise at once, 0 when none
// has come within a few milliseconds. Values as input.h names them.
int get_key(bool wait);

// The next key, waiting up to `max_ms` for one; 0 when none came. While it
// waits the process sleeps on the link and the local keyboard, waking only
// for input or for the kit's next piece of background work (the minute
// count, the inactivity warning and time-out, a serial carrier check, a
// lone ESC), so an idle door costs next to no processor time. A door's
// idle loop calls this where a poll would burn a core. wait_for_key(0)
// takes a key that has already come and never waits.
int wait_for_key(int max_ms);

void clear_key_buffer();

// Reads a line of at most `max_length` characters into `buffer` (which
// holds max_length + 1 bytes), taking only characters from `lowest` to
// `highest`; Backspace edits, Enter ends. Echoed in the current colour.
void line_input(char* buffer, int max_length, uint8_t lowest, uint8_t highest);

// Waits for a key in `choices` (letters without regard to case) and returns
// it as written in `choices`.
char get_answer(const char* choices);

// ---------------------------------------------------------- local screen

void set_status_line(bool on);
void local_display(const char* text);  // local screen only, CP437 and ANSI
void local_set_colour(uint8_t attribute);
void local_clear_screen();
void local_move_cursor(int row, int column);
const LocalScreen& local_screen();

}  // namespace kit
