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
//
// A cursor position report (ESC [ row ; column R, the answer to ESC [ 6 n) is
// never a key: it is counted, and a well-formed one kept, in the decoder.
// With `utf8` set (a caller whose terminal speaks UTF-8) a UTF-8 character
// becomes the CP437 byte of the same glyph; one CP437 lacks, or a malformed
// sequence, is dropped.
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
  // kUtf8: a UTF-8 character under way (utf8 set only).
  enum class State : uint8_t { kPlain, kEscape, kCsi, kSs3, kAfterCr, kDiscard, kUtf8 };
  State state = State::kPlain;
  uint8_t held[16];   // bytes of a sequence under way
  size_t held_count = 0;
  bool utf8 = false;  // bytes 0x80 and up come as UTF-8
  uint32_t code_point = 0;    // of the UTF-8 character under way
  uint8_t utf8_needed = 0;    // continuation bytes still to come
  uint8_t utf8_length = 0;    // bytes of the whole character
  // Cursor position reports seen, and the last one's numbers (both 0 when
  // it was malformed: not digits ";" digits, or a number outside 1..9999).
  uint32_t reports = 0;
  int report_row = 0, report_column = 0;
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
// dropped whole, as is a cursor position report.
void decode_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out);

// Ends a sequence left incomplete: ESC alone becomes the Escape key; the
// rest of a cut-off sequence (a UTF-8 character included) is dropped.
void flush_decoder(KeyDecoder* decoder, KeyBatch* out);

// True while a sequence is under way (flush_decoder would give keys).
bool decoder_pending(const KeyDecoder& decoder);

// The CP437 byte (0x80..0xFF) whose glyph is Unicode `code_point`; 0 when
// CP437 has none above 0x7F.
uint8_t cp437_byte_of(uint32_t code_point);

}  // namespace kit
