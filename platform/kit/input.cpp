// ANSI/VT key-sequence decoder.
#include "platform/kit/input.h"

#include <array>

#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr int kMaxReportNumber = 9999;

void emit(KeyBatch* out, int key) {
  if (out->count < kMaxKeysPerStep) out->keys[out->count++] = key;
}

void reset(KeyDecoder* decoder) {
  decoder->state = KeyDecoder::State::kPlain;
  decoder->held_count = 0;
}

// The lead byte of a UTF-8 character: how many continuation bytes follow
// (0 for a byte that cannot lead one: a stray continuation, C0, C1, F5..FF).
uint8_t utf8_continuations(uint8_t byte, uint32_t* bits) {
  if (byte >= 0xC2 && byte <= 0xDF) { *bits = byte & 0x1Fu; return 1; }
  if (byte >= 0xE0 && byte <= 0xEF) { *bits = byte & 0x0Fu; return 2; }
  if (byte >= 0xF0 && byte <= 0xF4) { *bits = byte & 0x07u; return 3; }
  return 0;
}

// A whole UTF-8 character: its CP437 byte, unless it is overlong, a
// surrogate, beyond Unicode or has no CP437 form above 0x7F.
void finish_utf8(KeyDecoder* decoder, KeyBatch* out) {
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t cp = decoder->code_point;
  bool sound = cp >= kSmallest[decoder->utf8_length] && cp <= 0x10FFFF &&
               (cp < 0xD800 || cp > 0xDFFF);
  reset(decoder);
  uint8_t byte = sound ? cp437_byte_of(cp) : 0;
  if (byte != 0) emit(out, byte);
}

void plain_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out);

void utf8_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
  if ((byte & 0xC0) != 0x80) {
    // The character was cut off: it is dropped, this byte taken afresh.
    reset(decoder);
    plain_byte(decoder, byte, out);
    return;
  }
  decoder->code_point = decoder->code_point << 6 | (byte & 0x3Fu);
  if (--decoder->utf8_needed == 0) finish_utf8(decoder, out);
}

// A plain byte outside any sequence.
void plain_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
  if (decoder->utf8 && byte >= 0x80) {
    uint32_t bits = 0;
    uint8_t more = utf8_continuations(byte, &bits);
    if (more == 0) return;  // no character starts here
    decoder->state = KeyDecoder::State::kUtf8;
    decoder->code_point = bits;
    decoder->utf8_needed = more;
    decoder->utf8_length = static_cast<uint8_t>(more + 1);
    return;
  }
  if (byte == 27) {
    decoder->state = KeyDecoder::State::kEscape;
    decoder->held_count = 0;
    return;
  }
  if (byte == 0) return;
  if (byte == 0x7f) byte = kKeyBackspace;
  emit(out, byte);
  if (byte == '\r') decoder->state = KeyDecoder::State::kAfterCr;
}

// "ESC [ n ~" keys by their number.
int tilde_key(int number) {
  switch (number) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    case 11: case 12: case 13: case 14: case 15:
      return kKeyF1 + number - 11;
    case 17: case 18: case 19: case 20: case 21:
      return kKeyF1 + 5 + number - 17;
    case 23: case 24:
      return kKeyF1 + 10 + number - 23;
    default: return kKeyNone;
  }
}

// Final letters shared by CSI and SS3 forms.
int letter_key(uint8_t final) {
  switch (final) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': case 'K': return kKeyEnd;
    case 'P': return kKeyF1;
    case 'Q': return kKeyF1 + 1;
    case 'R': return kKeyF1 + 2;
    case 'S': return kKeyF1 + 3;
    default: return kKeyNone;
  }
}

// The first decimal parameter of the held CSI bytes (after "ESC [").
int first_parameter(const KeyDecoder& decoder) {
  int number = 0;
  for (size_t i = 0; i < decoder.held_count; ++i) {
    uint8_t c = decoder.held[i];
    if (c < '0' || c > '9') break;
    if (number < 1000) number = number * 10 + (c - '0');
  }
  return number;
}

// A number of a position report: 1 to 4 digits, 1..kMaxReportNumber.
int report_number(const uint8_t* digits, size_t count) {
  if (count == 0 || count > 4) return 0;
  int number = 0;
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    number = number * 10 + (digits[i] - '0');
  }
  return number <= kMaxReportNumber ? number : 0;
}

// "ESC [ row ; column R": counted, its numbers kept when well-formed.
void take_report(KeyDecoder* decoder) {
  ++decoder->reports;
  decoder->report_row = decoder->report_column = 0;
  const uint8_t* held = decoder->held;
  size_t count = decoder->held_count;
  size_t semicolon = 0;
  while (semicolon < count && held[semicolon] != ';') ++semicolon;
  if (semicolon == count) return;
  int row = report_number(held, semicolon);
  int column = report_number(held + semicolon + 1, count - semicolon - 1);
  if (row == 0 || column == 0) return;
  decoder->report_row = row;
  decoder->report_column = column;
}

void csi_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
  if (byte == 'R' && decoder->held_count > 0) {
    // Parameters before R: a cursor position report, which is no key
    // (the door asks for it; a late or unasked one is dropped).
    take_report(decoder);
    reset(decoder);
    return;
  }
  if (byte >= 0x40 && byte <= 0x7e) {  // final byte ends the sequence
    int key = byte == '~' ? tilde_key(first_parameter(*decoder))
                          : letter_key(byte);
    if (key != kKeyNone) emit(out, key);
    reset(decoder);
    return;
  }
  if (byte < 0x20 || byte > 0x3f) {
    // Not a parameter or intermediate byte: the sequence is broken; drop it
    // and take this byte afresh.
    reset(decoder);
    plain_byte(decoder, byte, out);
    return;
  }
  if (decoder->held_count == sizeof decoder->held) {
    // Far too long for any key: the rest of it is swallowed, not typed.
    decoder->state = KeyDecoder::State::kDiscard;
    return;
  }
  decoder->held[decoder->held_count++] = byte;
}

void discard_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
  if (byte >= 0x20 && byte <= 0x3f) return;
  if (byte == 'R') {  // a report with absurd numbers: counted as malformed
    ++decoder->reports;
    decoder->report_row = decoder->report_column = 0;
  }
  reset(decoder);
  if (byte < 0x40 || byte > 0x7e) plain_byte(decoder, byte, out);
}

}  // namespace

void decode_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
  switch (decoder->state) {
    case KeyDecoder::State::kPlain:
      plain_byte(decoder, byte, out);
      return;
    case KeyDecoder::State::kAfterCr:
      decoder->state = KeyDecoder::State::kPlain;
      if (byte == '\n' || byte == 0) return;
      plain_byte(decoder, byte, out);
      return;
    case KeyDecoder::State::kEscape:
      if (byte == '[') {
        decoder->state = KeyDecoder::State::kCsi;
      } else if (byte == 'O') {
        decoder->state = KeyDecoder::State::kSs3;
      } else if (byte == 27) {
        emit(out, kKeyEscape);  // ESC ESC: the first was a key of its own
      } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || byte == '+' || byte == '-' ||
                 byte == '=') {
        emit(out, kKeyAltBase + byte);
        reset(decoder);
      } else {
        emit(out, kKeyEscape);
        reset(decoder);
        plain_byte(decoder, byte, out);
      }
      return;
    case KeyDecoder::State::kCsi:
      csi_byte(decoder, byte, out);
      return;
    case KeyDecoder::State::kDiscard:
      discard_byte(decoder, byte, out);
      return;
    case KeyDecoder::State::kUtf8:
      utf8_byte(decoder, byte, out);
      return;
    case KeyDecoder::State::kSs3: {
      int key = letter_key(byte);
      reset(decoder);
      if (key != kKeyNone) emit(out, key);
      else if (byte < 0x40 || byte > 0x7e) plain_byte(decoder, byte, out);
      return;
    }
  }
}

void flush_decoder(KeyDecoder* decoder, KeyBatch* out) {
  switch (decoder->state) {
    case KeyDecoder::State::kEscape:
      emit(out, kKeyEscape);
      break;
    case KeyDecoder::State::kCsi:
    case KeyDecoder::State::kSs3:
    case KeyDecoder::State::kDiscard:
    case KeyDecoder::State::kUtf8:
      // An unfinished sequence from a terminal is noise, not typing.
      break;
    default:
      break;
  }
  reset(decoder);
}

bool decoder_pending(const KeyDecoder& decoder) {
  return decoder.state == KeyDecoder::State::kEscape ||
         decoder.state == KeyDecoder::State::kCsi ||
         decoder.state == KeyDecoder::State::kSs3 ||
         decoder.state == KeyDecoder::State::kDiscard ||
         decoder.state == KeyDecoder::State::kUtf8;
}

uint8_t cp437_byte_of(uint32_t code_point) {
  // The code points of CP437's glyphs 0x80..0xFF, read once from the table
  // the local screen draws with, so both directions agree.
  static const std::array<uint32_t, 128> kGlyphs = [] {
    std::array<uint32_t, 128> glyphs{};
    for (int i = 0; i < 128; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(
          dos::cp437_to_utf8(static_cast<uint8_t>(0x80 + i)));
      uint32_t bits = 0;
      uint8_t more = utf8_continuations(p[0], &bits);
      for (uint8_t k = 1; k <= more; ++k) bits = bits << 6 | (p[k] & 0x3Fu);
      glyphs[static_cast<size_t>(i)] = bits;
    }
    return glyphs;
  }();
  if (code_point < 0x80) return 0;
  for (size_t i = 0; i < kGlyphs.size(); ++i)
    if (kGlyphs[i] == code_point) return static_cast<uint8_t>(0x80 + i);
  return 0;
}

}  // namespace kit
