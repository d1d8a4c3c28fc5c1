#include "platform/dos/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace dos {

namespace {

// State shared with the signal handlers: all of it is set before they are
// installed and before g_active becomes 1.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_redraw = 0;
bool g_have_termios = false;
struct termios g_saved_mode;
const char* g_enter = "";
size_t g_enter_size = 0;
const char* g_leave = "";
size_t g_leave_size = 0;

// Async-signal-safe: write() only.
void write_all(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = ::write(STDOUT_FILENO, bytes, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    count -= size_t(done);
  }
}

void set_up() {
  if (g_have_termios) {
    struct termios raw = g_saved_mode;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl-Z is a key like any other
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  write_all(g_enter, g_enter_size);
}

// Async-signal-safe: write() and tcsetattr() only.
void give_back() {
  write_all(g_leave, g_leave_size);
  if (g_have_termios) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

void install(int number, void (*handler)(int));

void on_fatal_signal(int number) {
  if (g_active) {
    g_active = 0;
    give_back();
  }
  signal(number, SIG_DFL);
  raise(number);
}

void on_stop_signal(int) {
  const int saved_errno = errno;
  if (g_active) give_back();
  // The stop itself: SIGTSTP is blocked while its handler runs, so it is
  // let through for the one raise that stops the process here.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // Running again: the program's screen back, drawn whole.
  install(SIGTSTP, on_stop_signal);
  if (g_active) {
    set_up();
    g_redraw = 1;
  }
  errno = saved_errno;
}

void on_resize(int) { g_redraw = 1; }

void install(int number, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns to redraw
  sigaction(number, &action, nullptr);
}

}  // namespace

bool console_locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower = ascii_lower(value);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

void console_enter(std::string_view enter_bytes, std::string_view leave_bytes) {
  g_enter = enter_bytes.data();
  g_enter_size = enter_bytes.size();
  g_leave = leave_bytes.data();
  g_leave_size = leave_bytes.size();
  g_have_termios = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_mode) == 0;
  g_redraw = 0;
  for (int number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
    install(number, on_fatal_signal);
  }
  install(SIGTSTP, on_stop_signal);
  install(SIGWINCH, on_resize);
  signal(SIGPIPE, SIG_IGN);  // a vanished terminal shows up as the input's end
  set_up();
  g_active = 1;
}

void console_leave() {
  if (!g_active) return;
  g_active = 0;
  give_back();
}

void console_write(std::string_view bytes) { write_all(bytes.data(), bytes.size()); }

int console_read_byte(int timeout_ms) {
  for (;;) {
    if (g_redraw) {
      g_redraw = 0;
      return kConsoleRedraw;
    }
    struct pollfd wait_for{STDIN_FILENO, POLLIN, 0};
    int ready = poll(&wait_for, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return kConsoleEnd;
    }
    if (ready == 0) return kConsoleTimeout;
    unsigned char byte;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return kConsoleEnd;
  }
}

void console_wait_key() {
  if (!isatty(STDIN_FILENO)) return;
  struct termios saved {};
  bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    struct termios t = saved;
    t.c_lflag &= tcflag_t(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  char c;
  while (::read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
  }
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace dos
