// Key decoder and local screen model on arbitrary caller bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kit/input.h"
#include "platform/kit/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::KeyDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    kit::KeyBatch batch;
    if (data[i] == 0xfe) kit::flush_decoder(&decoder, &batch);  // a quiet moment
    else kit::decode_byte(&decoder, data[i], &batch);
    if (batch.count > kit::kMaxKeysPerStep) __builtin_trap();
    for (size_t k = 0; k < batch.count; ++k)
      if (batch.keys[k] <= 0 || batch.keys[k] >= 0x300) __builtin_trap();
  }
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
