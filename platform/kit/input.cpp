// ANSI/VT key-sequence decoder.
#include "platform/kit/input.h"

namespace kit {
namespace {

void emit(KeyBatch* out, int key) {
  if (out->count < kMaxKeysPerStep) out->keys[out->count++] = key;
}

void reset(KeyDecoder* decoder) {
  decoder->state = KeyDecoder::State::kPlain;
  decoder->held_count = 0;
}

// A plain byte outside any sequence.
void plain_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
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

void csi_byte(KeyDecoder* decoder, uint8_t byte, KeyBatch* out) {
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
         decoder.state == KeyDecoder::State::kDiscard;
}

}  // namespace kit
