// Key decoding: the bytes a caller's terminal (or the local keyboard) sends
// become keys. Plain bytes are keys of their own value; the ANSI/VT sequences
// of cursor and function keys become the extended keys below; ESC followed
// by a letter, digit or + - = is Alt+that key (the local keyboard's sysop
// keys; the kit gives other Alt keys to the door as Escape and the key).
//
// The decoder is a pure state machine fed byte by byte; a sequence left
// incomplete is given up by flush_decoder() (called when the line has been
// quiet for a moment): a lone ESC becomes the Escape key, a cut-off cursor or
// function-key sequence is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// Key values: 1..255 are bytes; extended keys are 0x100 and up.
enum Key : int {
  kKeyNone = 0,
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEscape = 27,
  kKeyUp = 0x100,
  kKeyDown,
  kKeyRight,
  kKeyLeft,
  kKeyHome,
  kKeyEnd,
  kKeyInsert,
  kKeyDelete,
  kKeyPageUp,
  kKeyPageDown,
  kKeyF1 = 0x120,  // kKeyF1 + n - 1 is Fn, n = 1..12
  kKeyAltBase = 0x200,  // kKeyAltBase + letter (as typed), digit or + - =
};

inline bool is_extended_key(int key) { return key >= 0x100; }

struct KeyDecoder {
  // kDiscard: an overlong sequence, swallowed up to its final byte.
  enum class State : uint8_t { kPlain, kEscape, kCsi, kSs3, kAfterCr, kDiscard };
  State state = State::kPlain;
  uint8_t held[16];   // bytes of a sequence under way
  size_t held_count = 0;
};

// Output of one step: up to kMaxKeysPerStep keys.
inline constexpr size_t kMaxKeysPerStep = 18;
struct KeyBatch {
  int keys[kMaxKeysPerStep];
  size_t count = 0;
};

// Feeds one byte; the keys it completes are appended to `out`. NUL bytes
// are dropped, DEL becomes backspace, an LF or NUL right after a CR is
// dropped (telnet line ends), and an unknown or overlong sequence is
// dropped whole.
void decode_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out);

// Ends a sequence left incomplete: ESC alone becomes the Escape key; the
// rest of a cut-off sequence is dropped.
void flush_decoder(KeyDecoder* decoder, KeyBatch* out);

// True while a sequence is under way (flush_decoder would give keys).
bool decoder_pending(const KeyDecoder& decoder);

}  // namespace kit
