// The kit's life cycle: start-up, background service, time keeping, sysop
// keys, signals and the one exit path.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/link_io.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_state.h"

namespace kit {

KitControl control;
KitState state;

namespace {

constexpr int kEscapeQuietMs = 50;   // a lone ESC is a key after this pause
constexpr int kCarrierCheckMs = 100;
constexpr size_t kMaxReadPerService = 16 * 1024;  // keeps a flood in bounds
constexpr uint8_t kStatusAttribute = 0x70;

// ------------------------------------------------------------ signals

// An end signal is taken at the next kit call, so the hook runs and the
// terminals are restored on the way out; the wake pipe ends any wait of
// the link, also one that began just after the kit last looked. A second
// signal ends at once, as a lost carrier.
void install_signal_handlers() { dos::install_end_signals(kExitCarrierLost); }

// Made once the caller's link is open, so that the pipe never takes a
// descriptor number the link was meant to have (an uninherited handle
// stays "not open"). No wait of the link comes before it; a signal before
// it is seen by the first kit call. Without the pipe (no descriptors left)
// a signal is still taken, at the latest when the wait it landed before
// times out.
void open_wake_pipe() {
  int read_fd = dos::open_end_signal_wake();
  if (read_fd >= 0) watch_wake_descriptor(read_fd);
}

void on_program_exit() {
  if (!state.running) return;
  state.exit_from_atexit = true;
  exit_kit(state.exiting ? state.exit_code : kExitOrdinary, false);
}

// ------------------------------------------------------------ start-up

[[noreturn]] void startup_failure(const std::string& message) {
  std::fprintf(stderr, "Door kit: cannot start: %s\n", message.c_str());
  dos::restore_terminals();
  std::fflush(stderr);
  std::exit(kExitStartupFailure);
}

// A text field of the control block up to its NUL, or its whole array
// when the door filled it to the end.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

void copy_text(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void take_drop_info(const DropInfo& info) {
  copy_text(control.caller_name, sizeof control.caller_name, info.caller_name);
  control.baud_rate = info.baud_rate;
  control.screen_length = info.screen_length;
  control.minutes_left = info.minutes_left;
  control.ansi = info.ansi;
  control.port = info.port;
  control.socket_handle = info.comm == CommType::kSocket ? info.handle : -1;
  control.node = info.node;
  state.local_session = info.comm == CommType::kLocal;
}

void open_caller_link(const DropInfo& info) {
  std::string message;
  bool opened;
  if (state.local_session) {
    state.link = Link{};
    opened = open_stdio_link("the local session's terminal (standard input and output)",
                             &state.local, &message);
    if (!opened) startup_failure(message);
    return;
  }
  if (info.comm == CommType::kSocket) {
    opened = open_socket_link(info.handle, &state.link, &message);
  } else {
    const char* name = std::getenv("FREQ_LINK");
    opened = open_link_named(name ? name : "stdio", info.baud_rate, &state.link,
                            &message);
  }
  if (!opened) startup_failure(message);
}

// FREQ_LOCAL_TTY: where a remote session's local screen is drawn; its keys
// are read when it can be read.
void open_local_terminal() {
  if (state.local_session) return;
  const char* path = std::getenv("FREQ_LOCAL_TTY");
  if (path == nullptr || *path == '\0') return;
  std::string host;
  if (!dos::host_path(path, &host)) host = path;
  // Not made the door's controlling terminal: a door started without one
  // must not be ended by this terminal's hang-up.
  bool readable = false;
  int fd = dos::open_screen_device(host, &readable);
  if (fd < 0) {
    std::fprintf(stderr, "Door kit: FREQ_LOCAL_TTY=%s: %s; local screen kept in memory\n",
                 path, std::strerror(errno));
    return;
  }
  state.local.kind = LinkKind::kFd;
  state.local.out_fd = fd;
  state.local.in_fd = readable && dos::is_terminal(fd) ? fd : -1;
  state.local.owns_fd = true;
  dos::make_raw_terminal(state.local.in_fd);
  dos::make_nonblocking(fd);
}

// ------------------------------------------------------------ service

void push_key(int key) {
  if (state.key_count == kKeyRingSize) return;  // flood: the rest is dropped
  state.key_ring[(state.key_head + state.key_count) % kKeyRingSize] = key;
  ++state.key_count;
}

void change_minutes(int delta) {
  long minutes = static_cast<long>(control.minutes_left) + delta;
  control.minutes_left = static_cast<int>(minutes < 0 ? 0 : minutes > 32767 ? 32767 : minutes);
}

// Alt keys of the local keyboard; false for any other key.
bool sysop_key(int key) {
  if (key < kKeyAltBase) return false;
  switch (dos::ascii_lower(static_cast<char>(key - kKeyAltBase))) {
    case 'h': exit_kit(kExitSysopHangUp, true);
    case 'r': exit_kit(kExitSysopReturn, false);
    case '+': case '=': change_minutes(1); return true;
    case '-': change_minutes(-1); return true;
    default: return false;
  }
}

void take_keys(const KeyBatch& batch, bool from_local) {
  for (size_t i = 0; i < batch.count; ++i) {
    int key = batch.keys[i];
    if (from_local && sysop_key(key)) continue;
    if (key >= kKeyAltBase) {
      // Not a sysop key (or typed by the caller): Escape and the key, as
      // they were typed.
      push_key(kKeyEscape);
      push_key(key - kKeyAltBase);
      continue;
    }
    push_key(key);
  }
}

size_t free_key_slots() { return kKeyRingSize - state.key_count; }

// Reads one source while the key ring has room; bytes beyond that stay in
// the link (the sender waits), so a flood loses no key. False when the
// source reached end of file or failed; `*bytes_read` counts what came.
bool read_source(Link* source, KeyDecoder* decoder, int64_t* last_byte_ms,
                 bool from_local, int64_t now, size_t* bytes_read) {
  uint8_t buffer[4096];
  size_t total = 0;
  while (total < kMaxReadPerService && free_key_slots() >= 2 * kMaxKeysPerStep) {
    size_t room = std::min(sizeof buffer, (free_key_slots() - kMaxKeysPerStep) / 2);
    ssize_t n = read_link(source, buffer, room);
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<size_t>(n);
    for (ssize_t i = 0; i < n; ++i) {
      KeyBatch batch;
      decode_byte(decoder, buffer[i], &batch);
      take_keys(batch, from_local);
    }
  }
  *bytes_read += total;
  if (total > 0) {
    *last_byte_ms = now;
    note_input(&state.clock, now);
    state.inactivity_warning_shown = false;
  } else if (decoder_pending(*decoder) && now - *last_byte_ms >= kEscapeQuietMs) {
    KeyBatch batch;
    flush_decoder(decoder, &batch);
    take_keys(batch, from_local);
  }
  return true;
}

// The local terminal failed (end of file, a read or write error, a
// hang-up). In a local session it is the caller's link: its loss ends the
// session like any carrier loss. A remote session goes on without its
// local screen.
void local_terminal_lost() {
  if (state.local_session && !state.exiting) exit_kit(kExitCarrierLost, false);
  state.local.in_fd = state.local.out_fd = -1;
}

}  // namespace

size_t read_input(int64_t now) {
  size_t bytes = 0;
  if (state.link.kind != LinkKind::kNone &&
      !read_source(&state.link, &state.caller_keys, &state.caller_byte_ms, false, now, &bytes))
    exit_kit(kExitCarrierLost, false);
  if (state.local.in_fd >= 0 &&
      !read_source(&state.local, &state.local_keys, &state.local_byte_ms, true, now, &bytes))
    local_terminal_lost();
  else if (state.local.lost && state.local.out_fd >= 0)
    local_terminal_lost();  // seen on its output side, or by a write
  return bytes;
}

namespace {

void check_carrier(int64_t now) {
  if (state.link.kind != LinkKind::kSerial || now - state.carrier_checked_ms < kCarrierCheckMs)
    return;
  state.carrier_checked_ms = now;
  if (!carrier_present(&state.link)) exit_kit(kExitCarrierLost, false);
}

[[noreturn]] void end_with_notice(const char* text, int code) {
  state.exiting = true;  // no further ends while the notice goes out
  state.exit_code = code;
  emit_both(text, std::strlen(text));
  flush_output();
  dos::pause_ms(1000);
  state.exiting = false;
  exit_kit(code, false);
}

void check_time(int64_t now) {
  switch (check_clock(&state.clock, now, &control.minutes_left,
                      control.inactivity_timeout)) {
    case ClockEvent::kTimeUp:
      end_with_notice("\n\r\n\rYour time is up. Returning you to the BBS.\n\r",
                      kExitTimeLimit);
    case ClockEvent::kInactive:
      end_with_notice("\n\r\n\rNo key pressed for too long. Returning you to the BBS.\n\r",
                      kExitInactivity);
    case ClockEvent::kInactivityWarning:
      // A bell: heard without the screen changing; in a local session the
      // caller sits at the local terminal.
      emit_caller("\a", 1);
      if (state.local.out_fd >= 0) write_link(&state.local, "\a", 1);
      state.inactivity_warning_shown = true;
      break;
    case ClockEvent::kMinutePassed:
    case ClockEvent::kNone:
      break;
  }
}

}  // namespace

void refresh_status() {
  if (!state.screen.status_on) return;
  put_status_row(&state.screen, 0, field_text(control.status_caption), kStatusAttribute);
  char line[128];
  char speed[24];
  if (control.baud_rate == 0) std::snprintf(speed, sizeof speed, "Local");
  else std::snprintf(speed, sizeof speed, "%ld baud", control.baud_rate);
  std::snprintf(line, sizeof line, " %-35.35s %-12s Time left: %4d%s  Alt-H Alt-R Alt-+/-",
                control.caller_name, speed, control.minutes_left,
                state.inactivity_warning_shown ? "!" : " ");
  put_status_row(&state.screen, 1, line, kStatusAttribute);
}

void service() {
  if (!state.running || state.exiting) return;
  if (dos::pending_end_signal() != 0) exit_kit(kExitCarrierLost, false);
  int64_t now = dos::monotonic_ms();
  // Output calls come in bursts; the link is looked at once a millisecond
  // or so, which no typist notices and which keeps bursts fast.
  if (now == state.serviced_ms && state.key_count == 0) return;
  state.serviced_ms = now;
  read_input(now);
  check_carrier(now);
  check_time(now);
  refresh_status();
}

int next_service_due_ms(int64_t now, int limit_ms) {
  int64_t due = limit_ms;
  if (dos::pending_end_signal() != 0) return 1;
  due = std::min(due, ms_until_clock_event(state.clock, now, control.inactivity_timeout));
  if (state.link.kind == LinkKind::kSerial)
    due = std::min(due, state.carrier_checked_ms + kCarrierCheckMs - now);
  if (decoder_pending(state.caller_keys))
    due = std::min(due, state.caller_byte_ms + kEscapeQuietMs - now);
  if (decoder_pending(state.local_keys))
    due = std::min(due, state.local_byte_ms + kEscapeQuietMs - now);
  return static_cast<int>(std::max<int64_t>(due, 1));
}

void wait_for_input(int timeout_ms) {
  Link* links[2] = {&state.link, &state.local};
  // Something came (input, a loss, a signal): the next service looks at
  // once, even within the same millisecond.
  if (wait_links(links, 2, timeout_ms)) state.serviced_ms = -1;
}

void flush_output() {
  if (!state.caller_out.empty()) {
    bool written = write_link(&state.link, state.caller_out.data(), state.caller_out.size());
    state.caller_out.clear();
    if (!written && !state.exiting) exit_kit(kExitCarrierLost, false);
  }
  if (state.local.out_fd >= 0) {
    std::string drawing;
    render_screen(&state.screen, &drawing);
    if (!drawing.empty() && !write_link(&state.local, drawing.data(), drawing.size()))
      local_terminal_lost();
  }
}

void start_kit() {
  if (state.running) return;
  DropInfo info;
  DropStatus status = read_drop_file(field_text(control.drop_file_path), &info);
  if (!status.ok) startup_failure(status.message);
  take_drop_info(info);
  // Handlers first: a signal while the terminals are switched to raw mode
  // puts them back; the end it asks for is taken once the kit runs.
  install_signal_handlers();
  open_caller_link(info);
  open_local_terminal();
  open_wake_pipe();
  reset_screen(&state.screen);
  state.screen.status_on = true;
  state.caller_colour = kUnknownColour;
  start_clock(&state.clock, dos::monotonic_ms());
  static bool exit_handler_added = false;
  if (!exit_handler_added) std::atexit(on_program_exit);
  exit_handler_added = true;
  state.running = true;
  refresh_status();
  flush_output();
}

bool kit_running() { return state.running; }

int ending_code() { return state.exiting ? state.exit_code : -1; }

void pause_ms(int milliseconds) {
  constexpr int kSliceMs = 50;  // service the kit this often while waiting
  service();
  flush_output();
  for (int left = milliseconds; left > 0; left -= kSliceMs) {
    dos::pause_ms(std::min(left, kSliceMs));
    service();
    flush_output();
  }
}

void exit_kit(int code, bool hang_up) {
  if (!state.running) {
    std::fflush(nullptr);
    std::exit(code);
  }
  if (!state.exiting) {
    state.exiting = true;
    state.exit_code = code;
  }
  if (!state.hook_ran && control.before_exit != nullptr) {
    state.hook_ran = true;
    control.before_exit();
  }
  state.hook_ran = true;
  code = state.exit_code;  // an end started inside the hook keeps the first code
  flush_output();
  if (state.local.out_fd >= 0) {
    // Leave the local terminal below the drawing, in plain colours.
    const char* tidy = "\x1b[0m\x1b[25;1H\r\n";
    write_link(&state.local, tidy, std::strlen(tidy));
  }
  dos::restore_terminals();
  if (hang_up) hang_up_link(&state.link);
  close_link(&state.link);
  close_link(&state.local);
  state.running = false;
  std::fflush(nullptr);
  if (state.exit_from_atexit) dos::end_process_now(code);
  std::exit(code);
}

}  // namespace kit
