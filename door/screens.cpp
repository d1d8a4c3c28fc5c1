/*
 * Draws the screens around the door's functions twice over: as ANSI text that caller and sysop
 * share, or as RIP commands that go raw to the caller while the local screen gets a text
 * substitute. The rip_mode flag of the session decides which, and detect_rip sets it, so detection
 * has to run before the menu, bulletin or help is shown. The menu ends by drawing the status
 * window, which takes its figures from the current area and the kit's remaining minutes. Bulletin
 * and help share one routine that sends a file and then waits for a key.
 */
#include "door/screens.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/prompts.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// Includes the terminating zero, so a formatted line carries at most 511 bytes to the caller.
constexpr size_t kRawLineSize = 512;
constexpr size_t kLocalLineSize = 512;
constexpr char kCtrlZ = 0x1A;

// The 20 lines of the RIP main menu: buttons that send the menu's keys.
constexpr const char* kRipMenuLines[] = {
    "!|1K|*|w0000000000|c0F|W00|Y00000100\n\r",
    "!|1B00000200LC030F000F080700000F07000000|1U0H0EHG8S0000<><>\n\r",
    "!|1B0000020PHS030F000F080100000F07000000|1U0Q0LH38I0000<><>\n\r",
    "!|1B0000020X0I020E000F000800000F07000000\n\r",
    "!|1U140W6Y1C1T00<>Add Files To FREQ Queue<>A\n\r",
    "!|1U141K6Y201Z00<>Generate File Requests<>G\n\r",
    "!|1U14286Y2O1X00<>Edit The FREQ Queue<>E\n\r",
    "!|1U142W6Y3C2400<>Look At Node's ALLFILES<>L\n\r",
    "!|1U143K6Y402000<>Help Screen<>H\n\r",
    "!|1U14486Y4O1V00<>Change Node Address<>C\n\r",
    "!|1UAU0WGO1C1O00<>< Decrement One Node<><\n\r",
    "!|1UAU1KGO201Q00<>> Increment One Node<>>\n\r",
    "!|1UAU28GO2O2300<>Keyword Text Search<>K\n\r",
    "!|1UAU2WGO3C2500<>Multi Node Text Search<>M\n\r",
    "!|1UAU3KGO401Y00<>Filename Wildcard Search<>F\n\r",
    "!|1UAU48GO4O2900<>Quit To The BBS<>Q|@1H10A|@1L1OG|@1X2CE|@1H30L\n\r",
    "!|@2T3NH|@1X4CC|@BJ10<|@BJ1O>|@BN2CK|@BB30M|@B33OF|@C34CQ\n\r",
    "!|1B0000020W8003000F0F080700000F07000000\n\r",
    "!|1U137DGM860000<>FREQ MOXEL FIDONET FILE REQUESTS<>\n\r",
    "!|#|#|#\n\r",
};
static_assert(sizeof kRipMenuLines / sizeof kRipMenuLines[0] == 20);

// Local-screen attributes: black background with the given text colour.
constexpr uint8_t kLocalGrey = colour::kGrey;
constexpr uint8_t kLocalWhite = colour::kWhite;
constexpr uint8_t kLocalBlueBackground = colour::kBlueBackground;

// The status window's frame rows, CP437 single line.
std::string status_top_edge() { return " \xda" + std::string(72, '\xc4') + "\xbf"; }
std::string status_bottom_edge() { return " \xc0" + std::string(72, '\xc4') + "\xd9 "; }

// Read at each drawing of the window; the figure on the screen stands still until the window is
// drawn again.
int minutes_left() { return kit::control.minutes_left; }

// Fills rows 19 to 22 from column 2. The frame is 72 columns wide inside, and the field widths in
// both text rows must keep adding up to that, or the right edge moves.
void show_status_window_ansi(const CurrentArea& area) {
  kit::set_colour(colour::kWhite);
  kit::move_cursor(19, 2);
  kit::print_formatted("%s@\x0f ", status_top_edge().c_str());
  kit::set_colour(colour::kWhite);
  kit::move_cursor(20, 2);
  // 21 columns of label, a blank, 3 for the number and 47 of padding make 72. Slots count from 0
  // and are shown from 1, so slot 0 reads as area 1.
  kit::print_formatted(" \xb3   FILE AREA NUMBER :@\x0e %-3d@\x0f%47s\xb3 ",
                       area.slot() + 1, "");
  kit::move_cursor(21, 2);
  // The address is padded and also cut to 34 columns, so a long one cannot push the time and the
  // right edge outwards: 21 + 1 + 34 + 8 + 1 + 4 + 3 = 72.
  kit::print_formatted(" \xb3   CURRENT ADDRESS  :@\x0e %-34.34s@\x0f   TIME:@\x0e %04d@\x0f   \xb3 ",
                       area.address().c_str(), minutes_left());
  kit::move_cursor(22, 2);
  kit::display(status_bottom_edge().c_str());
  kit::set_colour(colour::kGrey);
}

void local_line(int row, int column, const std::string& text) {
  kit::local_move_cursor(row, column);
  kit::local_display(text.c_str());
}

// Raw RIP lines have no local echo, so the window is made twice: first as plain text for the
// sysop, then as RIP commands for the caller. A change to what one half shows needs the same
// change in the other.
void show_status_window_rip(const CurrentArea& area) {
  char line[128];
  kit::local_set_colour(kLocalGrey);
  local_line(19, 2, status_top_edge() + " ");
  std::snprintf(line, sizeof line, " \xb3   FILE AREA NUMBER : %-3d%47s\xb3 ",
                area.slot() + 1, "");
  local_line(20, 2, line);
  std::snprintf(line, sizeof line, " \xb3   CURRENT ADDRESS  : %-34.34s   TIME: %04d   \xb3 ",
                area.address().c_str(), minutes_left());
  local_line(21, 2, line);
  local_line(22, 2, status_bottom_edge());
  kit::local_set_colour(kLocalWhite);
  local_line(23, 75, "(RIP)");
  kit::local_set_colour(kLocalGrey);

  send_raw_line("\n\r!|1B00000200MO020F000F080700000E07000000|1U0T5DGO6V0000<><>|c00\n\r");
  send_raw_line("!|@185JFILE AREA NUMBER:|@1469CURRENT ADDRESS  :|@C55ITIME LEFT:\n\r");
  send_formatted_raw("!|1U535H6B5S0000<>%-3d<>|1U5666G36J0000<>%-34.34s<>\n\r",
                     area.slot() + 1, area.address().c_str());
  send_formatted_raw("!|1UEG5HG25R0000<>%04d<>\n\r", minutes_left());
  // 27 is the ESC byte, passed as an argument because it belongs in the middle of the command.
  kit::print_formatted("!|1%c0000$COFF$\n\r", 27);
  kit::display("!|g0002\n\r");
}

// The sysop's box while a RIP screen goes to the caller, who alone can
// see it.
void show_local_display_box(uint8_t text_colour, const char* file_name) {
  kit::local_set_colour(kLocalGrey);
  kit::local_clear_screen();
  kit::local_set_colour(kLocalBlueBackground | text_colour);
  const std::string edge(25, '\xcd');
  const std::string blank = " \xba" + std::string(25, ' ') + "\xba ";
  local_line(6, 25, " \xc9" + edge + "\xbb ");
  local_line(7, 25, blank);
  // The row closes flush only for a 12-character name: " Displaying " takes 12 columns,
  // BULLETIN.RIP another 12 and the blank 1, which makes the 25 of the edge.
  local_line(8, 25, std::string(" \xba Displaying ") + file_name + " \xba ");
  local_line(9, 25, blank);
  local_line(10, 25, " \xc8" + edge + "\xbc ");
}

// One screen in its two forms. The box colour and the reset after the key matter in RIP mode only.
struct ScreenPair {
  const char* rip_file;
  const char* ansi_file;
  uint8_t box_colour;
  bool reset_after_key;
};

void show_screen_pair(const SessionState& session, const ScreenPair& screen) {
  if (session.rip_mode) {
    rip_reset(session);
    // A file that could not be sent ends the call here, without a box or a wait for a key.
    if (!kit::send_screen_file(screen.rip_file)) return;
    // Keys typed while the file was going out would otherwise answer the wait below and end the
    // screen at once.
    kit::clear_key_buffer();
    show_local_display_box(screen.box_colour, screen.rip_file);
    kit::get_key(true);
    kit::local_set_colour(kLocalGrey);
    if (screen.reset_after_key) rip_reset(session);
    return;
  }
  if (kit::send_screen_file(screen.ansi_file)) kit::get_key(true);
}

}  // namespace

void send_raw_line(const char* text) {
  kit::set_colour(colour::kBlack);
  kit::send_raw(text, std::strlen(text), false);
}

// Unlike send_raw_line this leaves the colour as it is; a caller that needs black sets it first.
void send_formatted_raw(const char* format, ...) {
  char buffer[kRawLineSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return;
  // vsnprintf returns the length the full text would have had, not what it stored: for 600 the
  // buffer holds 511 bytes and a zero, so 511 are sent.
  size_t count = static_cast<size_t>(length) < sizeof buffer ? static_cast<size_t>(length)
                                                             : sizeof buffer - 1;
  kit::send_raw(buffer, count, false);
}

void rip_reset(const SessionState& session) {
  if (!session.rip_mode) return;
  // A RIP command is recognised at the start of a line, so the line end goes out before the reset
  // itself.
  send_raw_line("\n\r");
  send_raw_line("!|1K|*|w0000270N12|e\n\r");
  kit::pause_ms(500);
  kit::set_colour(colour::kBlack);
  kit::display(" ");
  kit::move_cursor(1, 1);
}

void show_menu_screen(const DoorState& state) {
  if (!state.session.rip_mode) {
    if (!kit::send_screen_file("RESTMENU.ANS")) {
      kit::clear_screen();
      kit::print_formatted("\n\r@\x0f ANSI Screen RESTMENU.ANS Is Missing!\n\r");
      kit::print_formatted(" (A)dd Files To FREQ Queue  (G)enerate FREQs  (Q)uit To BBS");
    }
  } else {
    kit::local_set_colour(kLocalGrey);
    kit::local_clear_screen();
    // The sysop sees the ANSI menu in place of the RIP buttons, which are sent to the caller
    // alone.
    show_local_text_file("RESTMENU.ANS");
    kit::set_status_line(false);
    kit::set_status_line(true);
    send_formatted_raw("\n\r%c\n\r", 12);
    // The order counts: the first line resets the terminal's RIP windows and would wipe the
    // buttons if it came after them.
    for (const char* line : kRipMenuLines) send_raw_line(line);
  }
  // Comes last in both modes, because the menu drawn before it would otherwise cover the window.
  show_status_window(state);
}

void show_status_window(const DoorState& state) {
  if (state.session.rip_mode) show_status_window_rip(state.area);
  else show_status_window_ansi(state.area);
}

void show_bulletin(const SessionState& session) {
  show_screen_pair(session, {"BULLETIN.RIP", "BULLETIN.ANS", colour::kWhite, true});
}

void show_help(const SessionState& session) {
  show_screen_pair(session, {"MOXEHELP.RIP", "MOXEHELP.ANS", colour::kYellow, false});
}

void show_local_text_file(const char* name) {
  dos::File file;
  if (!dos::open_file(name, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file)) {
    kit::local_set_colour(colour::kYellow);
    char text[128];
    std::snprintf(text, sizeof text, "\n\r ANSI Screen %s Is Missing!\n\r", name);
    kit::local_display(text);
    kit::local_display(" (Q)uit To BBS");
    return;
  }
  // Line by line as a text-mode read gives them: 511 bytes at most at a
  // time, the file ending at Ctrl-Z (what follows it, such as a picture's
  // description record, is not text).
  char block[64 * 1024];
  // Kept outside the read loop, so a line that straddles two blocks is put together before it is
  // shown.
  std::string line;
  int64_t offset = 0;
  bool ended = false;
  while (!ended) {
    ssize_t got = dos::read_at(file, block, sizeof block, offset);
    // End of file and a read error both stop the loop; text gathered up to then is still shown
    // below.
    if (got <= 0) break;
    offset += got;
    for (ssize_t i = 0; i < got; ++i) {
      char c = block[i];
      if (c == kCtrlZ) {
        ended = true;
        break;
      }
      // A zero byte would end the C string early and hide the rest of the line, so it is dropped.
      if (c != '\0') line.push_back(c);
      // A line of 600 characters and its line end is shown in two pieces, 511 bytes and then 90,
      // with no break added between them.
      if (c == '\n' || line.size() >= kLocalLineSize - 1) {
        kit::local_display(line.c_str());
        line.clear();
      }
    }
  }
  // Shows a last line that has no line end, or the text just before Ctrl-Z.
  if (!line.empty()) kit::local_display(line.c_str());
  dos::close_file(&file);
}

void detect_rip(SessionState* session) {
  kit::clear_key_buffer();
  kit::set_colour(colour::kYellow);
  kit::clear_screen();
  kit::display("RIP Auto Detection Phase");
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A terminal without RIP prints the query as text. Black on the cleared screen hides it, and
    // each attempt goes back to row 2.
    kit::set_colour(colour::kBlack);
    kit::move_cursor(2, 1);
    send_formatted_raw("\n\r!|1K|1%c0000$RIPVER$|#|#|#\n\r", 27);
    kit::pause_ms(250);
    char reply[15] = {};
    for (int i = 0; i < 14; ++i) {
      int key = kit::wait_for_key(0);  // what has come, without waiting
      // No key, or a code beyond one byte, becomes a zero, at which strstr stops looking. The
      // fifteenth byte stays zero, so a full reply of 14 is terminated too.
      reply[i] = key > 0 && key < 256 ? static_cast<char>(key) : '\0';
    }
    if (std::strstr(reply, "RIP") != nullptr) {
      session->rip_mode = true;
      // The rest of the terminal's answer (a line end after the version
      // text) is no key of the caller's: it would answer the next prompt.
      kit::clear_key_buffer();
      kit::settle_caller_charset(false);  // a RIP terminal is not asked
      return;
    }
    kit::pause_ms(100);
  }
}

// Enter counts as yes, as the capital Y in the prompt promises; keys other than Y, N and Enter are
// ignored and the wait goes on.
bool ask_ansi() {
  kit::set_colour(colour::kGrey);
  kit::display("\n\rDoes Your Terminal Support ANSI GRAPHICS ? (Y/n)");
  for (;;) {
    int key = kit::get_key(true);
    if (key == 'Y' || key == 'y' || key == kit::kKeyEnter) {
      // An ANSI terminal: the kit finds out whether it shows UTF-8.
      kit::settle_caller_charset(true);
      return true;
    }
    if (key == 'N' || key == 'n') break;
  }
  kit::display("\n\rSorry, You Must Have ANSI GRAPHICS Capability.");
  kit::display("\n\rReturning You To The BBS");
  // Gives the caller time to read the refusal before the function returns.
  kit::pause_ms(2500);
  return false;
}
