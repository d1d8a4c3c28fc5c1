// Caller's link: stdio, inherited descriptors, serial devices; raw terminals.
#include "platform/kit/link.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"

namespace kit {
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

// Read end of the pipe the end signals write into (-1: none); every wait
// of the link also ends when it is readable.
int wake_fd = -1;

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

bool parse_descriptor(const std::string& text, int* fd) {
  if (text.empty() || text.size() > 6) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *fd = value;
  return true;
}

// `what` names the descriptor in messages ("FREQ_LINK=fd:5", "the
// DOOR32.SYS socket handle 5").
bool open_descriptor(int fd, bool telnet, const std::string& what, Link* link,
                     std::string* message) {
  if (!descriptor_open(fd)) {
    *message = what + " is not open: " + std::strerror(errno);
    return false;
  }
  link->kind = LinkKind::kFd;
  link->in_fd = link->out_fd = fd;
  link->telnet = telnet;
  make_raw_terminal(fd);
  make_nonblocking(fd);
  return true;
}

bool open_serial(const std::string& path, long baud, Link* link,
                 std::string* message) {
  std::string host;
  if (!dos::host_path(path, &host)) {  // a drive letter without its mapping
    char drive = dos::ascii_upper(path[0]);
    *message = "FREQ_LINK=" + path + ": cannot open the serial device: drive " + drive +
               ": is not mapped (FREQ_DRIVE_" + drive + " is not set)";
    return false;
  }
  // O_NONBLOCK: the open would otherwise wait for DCD.
  int fd = ::open(host.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *message = "FREQ_LINK=" + path + ": cannot open the serial device " + host + ": " +
               std::strerror(errno);
    return false;
  }
  if (!isatty(fd)) {
    *message = "FREQ_LINK=" + path + ": not a serial device: it is " +
               dos::describe_descriptor(fd);
    ::close(fd);
    return false;
  }
  make_raw_terminal(fd);
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;  // DCD is watched by hand
    speed_t speed = speed_for(baud);
    if (speed != 0) {
      cfsetispeed(&t, speed);
      cfsetospeed(&t, speed);
    }
    tcsetattr(fd, TCSANOW, &t);
  }
  link->kind = LinkKind::kSerial;  // stays non-blocking, as opened
  link->in_fd = link->out_fd = fd;
  link->owns_fd = true;
  return true;
}

// A telnet handle from the BBS must be a socket with the caller on its
// other end; an unconnected socket, one whose caller has already gone, or
// no socket at all would only look like a lost carrier at once.
bool connected_socket(int fd, const std::string& what, std::string* message) {
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
    *message = what + " is not a socket: it is " + dos::describe_descriptor(fd);
    return false;
  }
  int listening = 0;
  size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
    *message = what + " is a listening socket, not a connection";
    return false;
  }
  int error = 0;
  size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != 0) {
    *message = what + " is a socket whose connection failed: " + std::strerror(error);
    return false;
  }
  struct sockaddr_storage peer;
  socklen_t peer_size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peer_size) != 0) {
    *message = what + " is a socket without a connection: " + std::strerror(errno);
    return false;
  }
  // End of file with nothing before it: the caller has closed the
  // connection. Looked at only when poll() says a read would not block.
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
  char byte;
  ssize_t n = recv(fd, &byte, 1, MSG_PEEK);
  if (n == 0) {
    *message = what + " is a socket whose other end has closed the connection";
    return false;
  }
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    *message = what + " is a socket whose connection failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The link's descriptors are non-blocking: a full link is waited for with
// poll(), up to write_stall_ms without progress.
bool write_all(Link* link, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(link->out_fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p[2] = {{link->out_fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      int ready = poll(p, wake_fd >= 0 ? 2 : 1, link->write_stall_ms);
      // Stalled, or a signal asks the door to end: the caller is gone.
      if (ready > 0 && p[1].revents == 0 && !(p[0].revents & (POLLERR | POLLNVAL)))
        continue;
    }
    link->lost = true;
    return false;
  }
  return true;
}

}  // namespace

// Telnet commands in the caller's input: IAC IAC is a 0xFF byte, IAC with
// WILL/WONT/DO/DONT takes one option byte, IAC SB ... IAC SE is skipped,
// other IAC commands are two bytes.
namespace {
enum TelnetState : uint8_t { kData, kIac, kOption, kSub, kSubIac };
}  // namespace

size_t filter_telnet(Link* link, uint8_t* buffer, size_t count) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = buffer[i];
    switch (link->telnet_state) {
      case kData:
        if (b == 0xff) link->telnet_state = kIac;
        else buffer[kept++] = b;
        break;
      case kIac:
        if (b == 0xff) { buffer[kept++] = b; link->telnet_state = kData; }
        else if (b >= 251 && b <= 254) link->telnet_state = kOption;
        else if (b == 250) link->telnet_state = kSub;
        else link->telnet_state = kData;
        break;
      case kOption: link->telnet_state = kData; break;
      case kSub: if (b == 0xff) link->telnet_state = kSubIac; break;
      case kSubIac: link->telnet_state = b == 240 ? kData : kSub; break;
    }
  }
  return kept;
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool descriptor_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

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

bool open_stdio_link(const std::string& what, Link* link, std::string* message) {
  *link = Link{};
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (!descriptor_open(fd)) {
      *message = what + ": standard " + (fd == STDIN_FILENO ? "input" : "output") +
                 " is not open: " + std::strerror(errno);
      return false;
    }
  }
  link->kind = LinkKind::kStdio;
  link->in_fd = STDIN_FILENO;
  link->out_fd = STDOUT_FILENO;
  make_raw_terminal(STDIN_FILENO);
  make_nonblocking(STDIN_FILENO);
  make_nonblocking(STDOUT_FILENO);
  return true;
}

bool open_link_named(const std::string& name, long baud, Link* link,
                     std::string* message) {
  *link = Link{};
  if (name.empty() || name == "stdio")
    return open_stdio_link("the caller's link (standard input and output)", link, message);
  if (name.compare(0, 3, "fd:") == 0) {
    int fd = -1;
    if (!parse_descriptor(name.substr(3), &fd)) {
      *message = "FREQ_LINK=" + name + ": not a descriptor number";
      return false;
    }
    return open_descriptor(fd, false, "FREQ_LINK=" + name + ": descriptor " + std::to_string(fd),
                           link, message);
  }
  return open_serial(name, baud, link, message);
}

bool open_socket_link(int handle, Link* link, std::string* message) {
  *link = Link{};
  if (handle < 0) {
    *message = "the drop file gives no socket handle";
    return false;
  }
  std::string what = "the DOOR32.SYS socket handle " + std::to_string(handle);
  if (!descriptor_open(handle)) {
    *message = what + " is not open: " + std::strerror(errno);
    return false;
  }
  if (!connected_socket(handle, what, message)) return false;
  return open_descriptor(handle, true, what, link, message);
}

ssize_t read_link(Link* link, uint8_t* buffer, size_t size) {
  if (link->lost || link->in_fd < 0) return link->lost ? -1 : 0;
  for (;;) {
    struct pollfd p = {link->in_fd, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready == 0) return 0;
    if (ready < 0) return errno == EINTR ? 0 : (link->lost = true, -1);
    if (p.revents & POLLNVAL) return link->lost = true, -1;
    ssize_t n = ::read(link->in_fd, buffer, size);
    if (n > 0) {
      if (!link->telnet) return n;
      size_t kept = filter_telnet(link, buffer, static_cast<size_t>(n));
      if (kept > 0) return static_cast<ssize_t>(kept);
      continue;  // only telnet commands: look again
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    link->lost = true;  // end of file, or an error such as EIO on a hung-up tty
    return -1;
  }
}

bool write_link(Link* link, const char* bytes, size_t count) {
  if (link->lost || link->out_fd < 0) return false;
  if (!link->telnet) return write_all(link, bytes, count);
  const char* start = bytes;
  const char* end = bytes + count;
  while (start < end) {
    const char* iac = static_cast<const char*>(
        std::memchr(start, 0xff, static_cast<size_t>(end - start)));
    const char* stop = iac ? iac + 1 : end;
    if (!write_all(link, start, static_cast<size_t>(stop - start))) return false;
    if (iac && !write_all(link, "\xff", 1)) return false;
    start = stop;
  }
  return true;
}

bool carrier_present(Link* link) {
  if (link->lost) return false;
  if (link->kind != LinkKind::kSerial) return true;
  int status = 0;
  if (ioctl(link->in_fd, TIOCMGET, &status) != 0) return true;  // no modem lines
  return (status & TIOCM_CAR) != 0;
}

void hang_up_link(Link* link) {
  if (link->in_fd < 0) return;
  if (link->kind == LinkKind::kSerial) {
    int dtr = TIOCM_DTR;
    ioctl(link->in_fd, TIOCMBIC, &dtr);
    dos::pause_ms(500);
    ioctl(link->in_fd, TIOCMBIS, &dtr);
  } else if (link->kind == LinkKind::kFd) {
    shutdown(link->in_fd, SHUT_RDWR);  // fails harmlessly on a non-socket
  }
}

void close_link(Link* link) {
  if (link->owns_fd) {
    if (link->in_fd >= 0) ::close(link->in_fd);
    if (link->out_fd >= 0 && link->out_fd != link->in_fd) ::close(link->out_fd);
  }
  link->in_fd = link->out_fd = -1;
  link->kind = LinkKind::kNone;
}

void watch_wake_descriptor(int fd) { wake_fd = fd; }

bool wait_links(Link* const* links, int count, int timeout_ms) {
  constexpr int kMaxLinks = 2;
  struct pollfd p[2 * kMaxLinks + 1];
  Link* owner[2 * kMaxLinks + 1];
  int n = 0;
  for (int i = 0; i < count && i < kMaxLinks; ++i) {
    Link* link = links[i];
    if (link->lost && (link->in_fd >= 0 || link->out_fd >= 0)) return true;
    if (link->in_fd >= 0) {
      owner[n] = link;
      p[n++] = {link->in_fd, POLLIN, 0};
    }
    // The output side of a pair of descriptors is watched on its own: a
    // caller who stops reading (a closed pipe, a hung-up terminal) is gone
    // even while the door writes nothing.
    if (link->out_fd >= 0 && link->out_fd != link->in_fd) {
      owner[n] = link;
      p[n++] = {link->out_fd, 0, 0};
    }
  }
  int wake = -1;
  if (wake_fd >= 0) {
    wake = n;
    owner[n] = nullptr;
    p[n++] = {wake_fd, POLLIN, 0};
  }
  if (n == 0) {
    struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    return false;
  }
  if (poll(p, static_cast<nfds_t>(n), timeout_ms) <= 0) return false;
  for (int i = 0; i < n; ++i) {
    if (i == wake || p[i].revents == 0) continue;
    bool output_side = p[i].events == 0;
    if (output_side || (p[i].revents & POLLNVAL)) owner[i]->lost = true;
  }
  return true;
}

}  // namespace kit
