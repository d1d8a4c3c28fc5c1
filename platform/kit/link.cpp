// Caller's link: stdio, inherited descriptors, serial devices.
#include "platform/kit/link.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/link_io.h"

namespace kit {
namespace {

// Read end of the pipe the end signals write into (-1: none); every wait
// of the link also ends when it is readable.
int wake_fd = -1;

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
  if (!dos::descriptor_open(fd)) {
    *message = what + " is not open: " + std::strerror(errno);
    return false;
  }
  link->kind = LinkKind::kFd;
  link->in_fd = link->out_fd = fd;
  link->telnet = telnet;
  dos::make_raw_terminal(fd);
  dos::make_nonblocking(fd);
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
  int fd = dos::open_serial_device(host);
  if (fd < 0) {
    *message = "FREQ_LINK=" + path + ": cannot open the serial device " + host + ": " +
               std::strerror(errno);
    return false;
  }
  if (!dos::is_terminal(fd)) {
    *message = "FREQ_LINK=" + path + ": not a serial device: it is " +
               dos::describe_descriptor(fd);
    dos::close_link_descriptor(fd);
    return false;
  }
  dos::make_raw_terminal(fd);
  dos::configure_serial_line(fd, baud);
  link->kind = LinkKind::kSerial;  // stays non-blocking, as opened
  link->in_fd = link->out_fd = fd;
  link->owns_fd = true;
  return true;
}

// A telnet handle from the BBS must be a socket with the caller on its
// other end; an unconnected socket, one whose caller has already gone, or
// no socket at all would only look like a lost carrier at once.
bool connected_socket(int fd, const std::string& what, std::string* message) {
  int error = 0;
  switch (dos::check_connected_socket(fd, &error)) {
    case dos::SocketCheck::kConnected:
      return true;
    case dos::SocketCheck::kNotSocket:
      *message = what + " is not a socket: it is " + dos::describe_descriptor(fd);
      return false;
    case dos::SocketCheck::kListening:
      *message = what + " is a listening socket, not a connection";
      return false;
    case dos::SocketCheck::kFailed:
      *message = what + " is a socket whose connection failed: " + std::strerror(error);
      return false;
    case dos::SocketCheck::kNoPeer:
      *message = what + " is a socket without a connection: " + std::strerror(error);
      return false;
    case dos::SocketCheck::kClosedByPeer:
      *message = what + " is a socket whose other end has closed the connection";
      return false;
  }
  return false;
}

// The link's descriptors are non-blocking: a full link is waited for with
// poll(), up to write_stall_ms without progress.
bool write_all(Link* link, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = dos::write_descriptor(link->out_fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      dos::DescriptorWait w[2] = {{link->out_fd, dos::kWritable, 0},
                                  {wake_fd, dos::kReadable, 0}};
      int ready = dos::wait_descriptors(w, wake_fd >= 0 ? 2 : 1, link->write_stall_ms);
      // Stalled, or a signal asks the door to end: the caller is gone.
      if (ready > 0 && w[1].happened == 0 && !(w[0].happened & (dos::kError | dos::kInvalid)))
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

bool open_stdio_link(const std::string& what, Link* link, std::string* message) {
  *link = Link{};
  for (int fd : {dos::kStandardInput, dos::kStandardOutput}) {
    if (!dos::descriptor_open(fd)) {
      *message = what + ": standard " + (fd == dos::kStandardInput ? "input" : "output") +
                 " is not open: " + std::strerror(errno);
      return false;
    }
  }
  link->kind = LinkKind::kStdio;
  link->in_fd = dos::kStandardInput;
  link->out_fd = dos::kStandardOutput;
  dos::make_raw_terminal(dos::kStandardInput);
  dos::make_nonblocking(dos::kStandardInput);
  dos::make_nonblocking(dos::kStandardOutput);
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
  if (!dos::descriptor_open(handle)) {
    *message = what + " is not open: " + std::strerror(errno);
    return false;
  }
  if (!connected_socket(handle, what, message)) return false;
  return open_descriptor(handle, true, what, link, message);
}

ssize_t read_link(Link* link, uint8_t* buffer, size_t size) {
  if (link->lost || link->in_fd < 0) return link->lost ? -1 : 0;
  for (;;) {
    dos::DescriptorWait w = {link->in_fd, dos::kReadable, 0};
    int ready = dos::wait_descriptors(&w, 1, 0);
    if (ready == 0) return 0;
    if (ready < 0) return errno == EINTR ? 0 : (link->lost = true, -1);
    if (w.happened & dos::kInvalid) return link->lost = true, -1;
    ssize_t n = dos::read_descriptor(link->in_fd, buffer, size);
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
  bool present = true;
  if (!dos::carrier_detect(link->in_fd, &present)) return true;  // no modem lines
  return present;
}

void hang_up_link(Link* link) {
  if (link->in_fd < 0) return;
  if (link->kind == LinkKind::kSerial) {
    dos::set_dtr(link->in_fd, false);
    dos::pause_ms(500);
    dos::set_dtr(link->in_fd, true);
  } else if (link->kind == LinkKind::kFd) {
    dos::shut_down_socket(link->in_fd);  // fails harmlessly on a non-socket
  }
}

void close_link(Link* link) {
  if (link->owns_fd) {
    if (link->in_fd >= 0) dos::close_link_descriptor(link->in_fd);
    if (link->out_fd >= 0 && link->out_fd != link->in_fd)
      dos::close_link_descriptor(link->out_fd);
  }
  link->in_fd = link->out_fd = -1;
  link->kind = LinkKind::kNone;
}

void watch_wake_descriptor(int fd) { wake_fd = fd; }

bool wait_links(Link* const* links, int count, int timeout_ms) {
  constexpr int kMaxLinks = 2;
  dos::DescriptorWait w[2 * kMaxLinks + 1];
  Link* owner[2 * kMaxLinks + 1];
  int n = 0;
  for (int i = 0; i < count && i < kMaxLinks; ++i) {
    Link* link = links[i];
    if (link->lost && (link->in_fd >= 0 || link->out_fd >= 0)) return true;
    if (link->in_fd >= 0) {
      owner[n] = link;
      w[n++] = {link->in_fd, dos::kReadable, 0};
    }
    // The output side of a pair of descriptors is watched on its own: a
    // caller who stops reading (a closed pipe, a hung-up terminal) is gone
    // even while the door writes nothing.
    if (link->out_fd >= 0 && link->out_fd != link->in_fd) {
      owner[n] = link;
      w[n++] = {link->out_fd, 0, 0};
    }
  }
  int wake = -1;
  if (wake_fd >= 0) {
    wake = n;
    owner[n] = nullptr;
    w[n++] = {wake_fd, dos::kReadable, 0};
  }
  if (dos::wait_descriptors(w, n, timeout_ms) <= 0) return false;
  for (int i = 0; i < n; ++i) {
    if (i == wake || w[i].happened == 0) continue;
    bool output_side = w[i].wanted == 0;
    if (output_side || (w[i].happened & dos::kInvalid)) owner[i]->lost = true;
  }
  return true;
}

}  // namespace kit
