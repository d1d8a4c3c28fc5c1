// Appending one whole message to a JAM base shared with other programs:
// the base is opened, or created when it does not exist; the subfields are
// assembled; then, under the base's lock, the index record, header,
// subfields and text are written and the base header updated. A message is
// all or nothing: a failure under the lock takes back what was written of
// it, and index records a killed writer left without a whole header are
// taken back before the next message, so no message shows twice or points
// at nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/jam/jam.h"

namespace jam {

struct NewMessage {
  std::string_view base_path;  // without extension
  std::string_view sender;
  std::string_view recipient;
  std::string_view subject;
  std::string_view program_id;  // the PID subfield
  std::string_view message_id;  // the MSGID subfield, also keyed by its CRC
  std::string_view text;        // stored as given (lines end in CR)
  uint32_t attribute = 0;
  std::tm written{};            // local time, see local_seconds
};

// What became of one message: written, or the failing step's status and
// system error number (0 when the fault was in the data). `at_open` tells
// that the base could not be opened or created: nothing of it was touched.
struct AppendResult {
  bool written = false;
  Status status = kOk;
  int os_errno = 0;
  bool at_open = false;
};

// The lock is tried ten times, a second apart, before the message is
// given up (kLockFailed).
AppendResult append_message(const NewMessage& message);

}  // namespace jam
