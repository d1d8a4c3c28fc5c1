// The caller's link.
//
// A link is a pair of descriptors (the same one for a socket or a serial
// device) read without blocking after a wait and written whole. Carrier
// loss is end of file, an error or a hang-up on the link, or DCD dropping
// on a serial device. The descriptors' modes (raw terminal, non-blocking)
// are set through the operating-system layer, which puts them back with
// dos::restore_terminals() on every exit path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

enum class LinkKind {
  kNone,    // local session: no caller apart from the local terminal
  kStdio,   // standard input and output
  kFd,      // an inherited socket or terminal (FREQ_LINK=fd:N, DOOR32.SYS)
  kSerial,  // a serial device, raw 8N1, carrier from DCD
};

struct Link {
  LinkKind kind = LinkKind::kNone;
  int in_fd = -1;
  int out_fd = -1;
  bool telnet = false;     // DOOR32.SYS telnet socket: IAC commands filtered
  bool lost = false;       // carrier lost: nothing more is read or written
  bool owns_fd = false;    // closed on close_link (a device we opened)
  uint8_t telnet_state = 0;
  // A caller who takes no output for this long counts as gone, so a stuck
  // connection cannot hold the door (and the BBS line) for ever.
  int write_stall_ms = 60000;
};

// Standard input and output as a link (a remote stdio link, or the local
// session's terminal); `what` names it in the message when either is not
// open.
bool open_stdio_link(const std::string& what, Link* link, std::string* message);
// Opens the link described by `name`: "stdio", "fd:N" or a device path.
// `baud` sets a serial device's speed when it is a standard rate.
bool open_link_named(const std::string& name, long baud, Link* link,
                     std::string* message);
// An inherited telnet socket handle (DOOR32.SYS comm type 2).
bool open_socket_link(int handle, Link* link, std::string* message);

// Takes the telnet commands out of `count` bytes of a telnet caller's
// input in place (state kept in the link across calls); returns the data
// bytes left.
size_t filter_telnet(Link* link, uint8_t* buffer, size_t count);

// Reads what is waiting (never blocks after poll said readable): > 0 bytes,
// 0 nothing now, -1 carrier lost (link->lost set).
ssize_t read_link(Link* link, uint8_t* buffer, size_t size);
// Writes all bytes (telnet: 0xFF doubled); false and link->lost on failure,
// also when the link takes nothing for write_stall_ms or a signal comes
// while it waits.
bool write_link(Link* link, const char* bytes, size_t count);
// True while a serial line reports DCD (always true for other links).
bool carrier_present(Link* link);
// Hangs up (drops DTR on a serial line, shuts a socket down).
void hang_up_link(Link* link);
void close_link(Link* link);

// A descriptor that becomes readable when the door must stop waiting (the
// read end of the end signals' wake pipe): every wait of the links, and a
// write waiting for a full link, ends when it is readable. -1: none.
void watch_wake_descriptor(int fd);

// Waits up to `timeout_ms` (at most two links) until a link has input, a
// hang-up or an error, or the wake descriptor is readable. A link whose
// separate output descriptor reports a hang-up or an error is marked lost,
// and a link already lost ends the wait at once. True when the wait ended
// for one of these; false on the timeout or EINTR.
bool wait_links(Link* const* links, int count, int timeout_ms);

}  // namespace kit
