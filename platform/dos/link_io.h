// Descriptors of a caller's link and the signals that end a program which
// serves one: serial devices, inherited sockets and terminals, raw and
// non-blocking modes and their restoration, waits on several descriptors,
// and the end signals with their wake pipe.
//
// Every terminal switched to raw mode and every descriptor made
// non-blocking is recorded, so that restore_terminals() (async-signal-safe)
// can put all of them back from any exit path, a signal handler included.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// ------------------------------------------------------------ opening

// True when `fd` is an open descriptor; false with errno (EBADF) when not.
bool descriptor_open(int fd);

// Opens host path `host` for reading and writing as a serial device:
// without becoming the controlling terminal, closed on exec, non-blocking
// (the open would otherwise wait for DCD). -1 with errno on failure.
int open_serial_device(const std::string& host);

// Serial line settings: 8 data bits, no parity, one stop bit, no hardware
// flow control, the receiver on, modem status ignored by the driver (DCD is
// watched by hand) and a hang-up on the last close; `baud` sets the speed
// when it is a standard rate from 300 to 115200.
void configure_serial_line(int fd, long baud);

// Opens host path `host` as a terminal to draw on (and read from): for
// reading and writing, without becoming the controlling terminal; when that
// fails, for appending, created when missing. `*readable` tells which. -1
// with errno (of the second try) when neither opens.
int open_screen_device(const std::string& host, bool* readable);

// Closes a descriptor this program opened for a link.
void close_link_descriptor(int fd);

// ------------------------------------------------------------ sockets

// What a descriptor handed over as a connection to a caller turned out to be.
enum class SocketCheck {
  kConnected,      // a socket with a caller on its other end
  kNotSocket,      // no socket at all
  kListening,      // a listening socket
  kFailed,         // its connection failed (`*error` says why)
  kNoPeer,         // a socket without a connection (`*error` says why)
  kClosedByPeer,   // its other end has closed the connection
};

// Looks at the socket `fd` without taking any of its input: a pending end
// of file is seen only when a read would not block.
SocketCheck check_connected_socket(int fd, int* error);

// Shuts a socket down both ways; fails harmlessly on any other descriptor.
void shut_down_socket(int fd);

// ------------------------------------------------------------ modes

// Raw mode for a terminal descriptor: no echo, no line editing, no signals
// from keys, no output processing (line ends go out as written). Does
// nothing for a descriptor that is not a terminal. The old state is kept
// for restore_terminals().
void make_raw_terminal(int fd);
// Non-blocking writes and reads on a descriptor. The old flags are kept for
// restore_terminals().
void make_nonblocking(int fd);
// Puts back every terminal mode and descriptor flag changed above.
void restore_terminals();  // async-signal-safe

// ------------------------------------------------------------ modem lines

// True in `*present` while a serial line reports DCD; false (and
// `*present` untouched) when the descriptor has no modem lines.
bool carrier_detect(int fd, bool* present);
// Drops DTR, or raises it again.
void set_dtr(int fd, bool raised);

// ------------------------------------------------------------ input, output

// Both return the byte count, or -1 with errno (EAGAIN when a
// non-blocking descriptor has nothing to give or take now).
ssize_t read_descriptor(int fd, void* buffer, size_t size);
ssize_t write_descriptor(int fd, const void* bytes, size_t count);

// ------------------------------------------------------------ waits

// Conditions of a descriptor in a wait: asked for (kReadable, kWritable)
// and reported (any of them).
enum DescriptorEvent : uint8_t {
  kReadable = 0x01,
  kWritable = 0x02,
  kHangUp = 0x04,   // reported whether asked for or not
  kError = 0x08,    // reported whether asked for or not
  kInvalid = 0x10,  // not an open descriptor; reported whether asked or not
};

struct DescriptorWait {
  int fd = -1;
  uint8_t wanted = 0;    // kReadable and/or kWritable; 0: hang-up and errors only
  uint8_t happened = 0;  // set by wait_descriptors
};

// Waits up to `timeout_ms` (-1: no limit, 0: only looks) until one of the
// `count` descriptors reports a condition. The count of those that did, 0
// on the timeout, -1 with errno (EINTR when a signal came). With no
// descriptors it sleeps the timeout, cut short by a signal, and gives 0.
int wait_descriptors(DescriptorWait* waits, int count, int timeout_ms);

// ------------------------------------------------------------ end signals

// Installs the handlers of a program serving a caller. SIGHUP, SIGTERM,
// SIGINT and SIGQUIT ask it to end: the first one is kept for
// pending_end_signal() and writes the wake pipe (once opened); a second
// one restores the terminals and ends the process at once with
// `second_signal_code`. A crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGABRT,
// SIGILL) restores the terminals and then takes its default action.
// SIGPIPE is ignored: a closed link shows as a write error. The handlers do
// not restart interrupted calls, so a wait returns EINTR.
void install_end_signals(int second_signal_code);

// The end signal that came (0: none yet).
int pending_end_signal();

// Opens the pipe the end signals write into (see open_wake_pipe) and gives
// its read end, readable once an end signal came; -1 when the pipe was
// opened before or cannot be made (a signal is then still kept for
// pending_end_signal()).
int open_end_signal_wake();

// Ends the process at once with `code`: no exit handlers, no flushing.
[[noreturn]] void end_process_now(int code);

}  // namespace dos
