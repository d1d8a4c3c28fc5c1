// A caller's bytes as the kit takes them: through the telnet filter (as from
// a DOOR32.SYS socket) into the key decoder, and as screen-file bytes into
// the local screen model.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/kit/input.h"
#include "platform/kit/link.h"
#include "platform/kit/screen.h"

namespace {

void decode_all(const uint8_t* data, size_t size) {
  kit::KeyDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    kit::KeyBatch batch;
    if (data[i] == 0xfe) kit::flush_decoder(&decoder, &batch);  // a quiet moment
    else kit::decode_byte(&decoder, data[i], &batch);
    if (batch.count > kit::kMaxKeysPerStep) __builtin_trap();
    for (size_t k = 0; k < batch.count; ++k)
      if (batch.keys[k] <= 0 || batch.keys[k] >= 0x300) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_all(data, size);

  // Telnet: the input cut in two reads, so a command may span them.
  std::vector<uint8_t> bytes(data, data + size);
  kit::Link link;
  link.telnet = true;
  size_t half = size / 2;
  size_t kept = kit::filter_telnet(&link, bytes.data(), half);
  size_t kept_rest = kit::filter_telnet(&link, bytes.data() + half, size - half);
  if (kept > half || kept_rest > size - half) __builtin_trap();
  decode_all(bytes.data(), kept);
  decode_all(bytes.data() + half, kept_rest);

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
