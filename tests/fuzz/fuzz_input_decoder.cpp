// A caller's bytes as the kit takes them: through the telnet filter (as from
// a DOOR32.SYS socket) into the key decoder, for a CP437 and for a UTF-8
// terminal; as cursor position reports built from the bytes (which must
// give no key); and as screen-file bytes into the local screen model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kit/input.h"
#include "platform/kit/link.h"
#include "platform/kit/screen.h"

namespace {

void check_reports(const kit::KeyDecoder& decoder) {
  if (decoder.report_row < 0 || decoder.report_row > 9999 || decoder.report_column < 0 ||
      decoder.report_column > 9999 || (decoder.report_row == 0) != (decoder.report_column == 0))
    __builtin_trap();
}

void decode_all(const uint8_t* data, size_t size, bool utf8) {
  kit::KeyDecoder decoder;
  decoder.utf8 = utf8;
  for (size_t i = 0; i < size; ++i) {
    kit::KeyBatch batch;
    if (data[i] == 0xfe) kit::flush_decoder(&decoder, &batch);  // a quiet moment
    else kit::decode_byte(&decoder, data[i], &batch);
    if (batch.count > kit::kMaxKeysPerStep) __builtin_trap();
    for (size_t k = 0; k < batch.count; ++k) {
      int key = batch.keys[k];
      if (key <= 0 || key >= 0x300) __builtin_trap();
      // From a UTF-8 terminal a byte above 0x7F is the end of a whole
      // character: it comes on a continuation byte, never on a lone one.
      if (utf8 && key >= 0x80 && key <= 0xFF && (data[i] & 0xC0) != 0x80) __builtin_trap();
    }
    check_reports(decoder);
  }
  kit::KeyBatch batch;
  kit::flush_decoder(&decoder, &batch);
  if (kit::decoder_pending(decoder)) __builtin_trap();
}

// Reports made of the bytes as numbers (any size, cut or whole): however
// absurd, they are never keys, and every one that ends in R is counted.
void decode_reports(const uint8_t* data, size_t size) {
  std::string stream;
  uint32_t whole = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    stream += "\x1b[" + std::to_string(data[i] * 977u) + ";" + std::to_string(data[i + 1]);
    if (data[i] & 1) {  // the rest of this one is lost: a cut report
      continue;
    }
    stream += "R";
    ++whole;
  }
  for (bool utf8 : {false, true}) {
    kit::KeyDecoder decoder;
    decoder.utf8 = utf8;
    size_t keys = 0;
    for (char c : stream) {
      kit::KeyBatch batch;
      kit::decode_byte(&decoder, static_cast<uint8_t>(c), &batch);
      keys += batch.count;
      check_reports(decoder);
    }
    kit::KeyBatch batch;
    kit::flush_decoder(&decoder, &batch);
    keys += batch.count;
    if (keys != 0) __builtin_trap();
    if (decoder.reports > whole) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_all(data, size, false);
  decode_all(data, size, true);
  decode_reports(data, size);

  // Telnet: the input cut in two reads, so a command may span them.
  std::vector<uint8_t> bytes(data, data + size);
  kit::Link link;
  link.telnet = true;
  size_t half = size / 2;
  size_t kept = kit::filter_telnet(&link, bytes.data(), half);
  size_t kept_rest = kit::filter_telnet(&link, bytes.data() + half, size - half);
  if (kept > half || kept_rest > size - half) __builtin_trap();
  decode_all(bytes.data(), kept, (size & 2) != 0);
  decode_all(bytes.data() + half, kept_rest, (size & 2) != 0);

  static kit::LocalScreen screen;
  kit::reset_screen(&screen);
  screen.status_on = (size & 1) != 0;
  kit::write_screen(&screen, std::string_view(reinterpret_cast<const char*>(data), size));
  if (screen.row < 0 || screen.row >= kit::text_rows(screen) || screen.column < 0 ||
      screen.column > kit::kScreenColumns)
    __builtin_trap();
  std::string drawing;
  kit::render_screen(&screen, &drawing);
  return 0;
}
