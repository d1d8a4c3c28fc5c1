// State of the running kit, shared by its session, output and input files.
// Not part of the kit's interface: doors include kit.h only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kit/drop_file.h"
#include "platform/kit/input.h"
#include "platform/kit/link.h"
#include "platform/kit/screen.h"
#include "platform/kit/session_clock.h"

namespace kit {

inline constexpr int kUnknownColour = -1;
inline constexpr size_t kKeyRingSize = 512;

struct KitState {
  bool running = false;
  bool exiting = false;       // exit_kit under way: no new ends started
  bool hook_ran = false;
  bool exit_from_atexit = false;
  int exit_code = 0;

  bool local_session = false;
  Link link;                  // the caller (kind kNone in a local session)
  Link local;                 // the local terminal: drawn on, keys read
  LocalScreen screen;

  std::string caller_out;     // bytes for the caller not yet written
  // The caller's terminal shows UTF-8: bytes 0x80..0xFF go out as the
  // UTF-8 form of their CP437 glyph, and typed UTF-8 comes back as CP437.
  bool caller_utf8 = false;
  int caller_colour = kUnknownColour;  // attribute the caller's terminal has

  KeyDecoder caller_keys, local_keys;
  int64_t caller_byte_ms = 0, local_byte_ms = 0;
  int key_ring[kKeyRingSize];
  size_t key_head = 0, key_count = 0;

  SessionClock clock;
  int64_t carrier_checked_ms = 0;
  int64_t serviced_ms = -1;       // last full service (ms clock)
  bool inactivity_warning_shown = false;
};

extern KitState state;

// Background work done at the start of every kit call: input, carrier,
// time, sysop keys, status line. May end the session.
void service();
// Reads what the link and the local keyboard have, as far as the key ring
// has room; returns the byte count. May end the session (carrier lost).
size_t read_input(int64_t now_ms);
// Writes pending caller bytes and draws the local screen.
void flush_output();
// Bytes to the caller's buffer (nothing in a local session).
void emit_caller(const char* bytes, size_t count);
// Bytes to the caller and the local screen.
void emit_both(const char* bytes, size_t count);
// Refreshes the two status rows from the control block.
void refresh_status();
// Waits for input on the link or the local keyboard up to `timeout_ms`.
void wait_for_input(int timeout_ms);
// Milliseconds until the background work next has something to do (a
// minute passing, the inactivity warning or time-out, a serial carrier
// check, a lone ESC to be given up); at least 1, at most `limit_ms`.
int next_service_due_ms(int64_t now_ms, int limit_ms);
// Takes the oldest key from the ring; kKeyNone when empty.
int pop_key();

}  // namespace kit
