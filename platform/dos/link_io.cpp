// Descriptors of a caller's link: serial devices, sockets, raw and
// non-blocking modes, waits, and the end signals (see link_io.h).
#include "platform/dos/link_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"

namespace dos {
namespace {

// Terminals switched to raw mode. Filled only from the main flow; read by
// restore_terminals(), also from signal handlers.
struct SavedTerminal {
  int fd;
  struct termios state;
};
constexpr int kMaxSavedTerminals = 4;
SavedTerminal saved_terminals[kMaxSavedTerminals];
volatile sig_atomic_t saved_count = 0;

// Descriptors switched to non-blocking, with their old status flags.
struct SavedFlags {
  int fd;
  int flags;
};
constexpr int kMaxSavedFlags = 4;
SavedFlags saved_flags[kMaxSavedFlags];
volatile sig_atomic_t saved_flag_count = 0;

bool already_saved(int fd) {
  for (int i = 0; i < saved_count; ++i)
    if (saved_terminals[i].fd == fd) return true;
  return false;
}

speed_t speed_for(long baud) {
  switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

short poll_events(uint8_t wanted) {
  short events = 0;
  if (wanted & kReadable) events |= POLLIN;
  if (wanted & kWritable) events |= POLLOUT;
  return events;
}

uint8_t reported(short revents) {
  uint8_t happened = 0;
  if (revents & POLLIN) happened |= kReadable;
  if (revents & POLLOUT) happened |= kWritable;
  if (revents & POLLHUP) happened |= kHangUp;
  if (revents & POLLERR) happened |= kError;
  if (revents & POLLNVAL) happened |= kInvalid;
  return happened;
}

}  // namespace

// ------------------------------------------------------------ opening

bool descriptor_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int open_serial_device(const std::string& host) {
  return ::open(host.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void configure_serial_line(int fd, long baud) {
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  speed_t speed = speed_for(baud);
  if (speed != 0) {
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
  }
  tcsetattr(fd, TCSANOW, &t);
}

int open_screen_device(const std::string& host, bool* readable) {
  // O_NOCTTY: a program started without a terminal must not make this one
  // its controlling terminal (its hang-up would then end the program).
  int fd = ::open(host.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  *readable = fd >= 0;
  if (fd < 0) fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return fd;
}

void close_link_descriptor(int fd) { ::close(fd); }

// ------------------------------------------------------------ sockets

SocketCheck check_connected_socket(int fd, int* error) {
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return SocketCheck::kNotSocket;
  int listening = 0;
  size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
    return SocketCheck::kListening;
  int failure = 0;
  size = sizeof failure;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 && failure != 0) {
    *error = failure;
    return SocketCheck::kFailed;
  }
  struct sockaddr_storage peer;
  socklen_t peer_size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peer_size) != 0) {
    *error = errno;
    return SocketCheck::kNoPeer;
  }
  // End of file with nothing before it: the caller has closed the
  // connection. Looked at only when poll() says a read would not block.
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
    return SocketCheck::kConnected;
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK);
  if (n == 0) return SocketCheck::kClosedByPeer;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    *error = errno;
    return SocketCheck::kFailed;
  }
  return SocketCheck::kConnected;
}

void shut_down_socket(int fd) { shutdown(fd, SHUT_RDWR); }

// ------------------------------------------------------------ modes

void make_raw_terminal(int fd) {
  struct termios t;
  if (fd < 0 || !isatty(fd) || tcgetattr(fd, &t) != 0) return;
  if (!already_saved(fd) && saved_count < kMaxSavedTerminals) {
    saved_terminals[saved_count].fd = fd;
    saved_terminals[saved_count].state = t;
    saved_count = saved_count + 1;
  }
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

void make_nonblocking(int fd) {
  if (fd < 0) return;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return;
  if (saved_flag_count < kMaxSavedFlags) {
    saved_flags[saved_flag_count].fd = fd;
    saved_flags[saved_flag_count].flags = flags;
    saved_flag_count = saved_flag_count + 1;
  }
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void restore_terminals() {
  for (int i = saved_count - 1; i >= 0; --i)
    tcsetattr(saved_terminals[i].fd, TCSANOW, &saved_terminals[i].state);
  for (int i = saved_flag_count - 1; i >= 0; --i)
    fcntl(saved_flags[i].fd, F_SETFL, saved_flags[i].flags);
}

// ------------------------------------------------------------ modem lines

bool carrier_detect(int fd, bool* present) {
  int status = 0;
  if (ioctl(fd, TIOCMGET, &status) != 0) return false;
  *present = (status & TIOCM_CAR) != 0;
  return true;
}

void set_dtr(int fd, bool raised) {
  int dtr = TIOCM_DTR;
  ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &dtr);
}

// ------------------------------------------------------------ input, output

ssize_t read_descriptor(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t write_descriptor(int fd, const void* bytes, size_t count) {
  return ::write(fd, bytes, count);
}

// ------------------------------------------------------------ waits

int wait_descriptors(DescriptorWait* waits, int count, int timeout_ms) {
  constexpr int kMaxWaits = 8;
  if (count <= 0) {
    struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    return 0;
  }
  struct pollfd p[kMaxWaits];
  if (count > kMaxWaits) count = kMaxWaits;
  for (int i = 0; i < count; ++i) p[i] = {waits[i].fd, poll_events(waits[i].wanted), 0};
  int ready = poll(p, static_cast<nfds_t>(count), timeout_ms);
  for (int i = 0; i < count; ++i) waits[i].happened = ready > 0 ? reported(p[i].revents) : 0;
  return ready;
}

// ------------------------------------------------------------ end signals

namespace {

int second_code = 1;
volatile sig_atomic_t pending_signal = 0;
// Write end of the wake pipe (-1: none), written by the handlers only.
volatile sig_atomic_t wake_write_fd = -1;

// The end is taken by the program at its next look at pending_end_signal().
// The wake pipe ends any wait that polls it, also one that began just after
// the program last looked. A second signal ends at once.
void on_end_signal(int signal_number) {
  if (pending_signal != 0) {
    restore_terminals();
    _exit(second_code);
  }
  pending_signal = signal_number;
  if (wake_write_fd >= 0) signal_wake(wake_write_fd);
}

void on_crash_signal(int signal_number) {
  restore_terminals();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void install_end_signals(int second_signal_code) {
  second_code = second_signal_code;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_end_signal;  // no SA_RESTART: poll() returns EINTR
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(s, &action, nullptr);
  action.sa_handler = on_crash_signal;
  action.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int pending_end_signal() { return pending_signal; }

int open_end_signal_wake() {
  int read_fd = -1, write_fd = -1;
  if (wake_write_fd >= 0 || !open_wake_pipe(&read_fd, &write_fd)) return -1;
  wake_write_fd = write_fd;
  return read_fd;
}

void end_process_now(int code) { _exit(code); }

}  // namespace dos
