// Little-endian integers and NUL-terminated texts inside fixed-width fields,
// the building blocks of the binary configuration records. Every accessor
// stays inside the field it is given, so no reader reads past a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes/byte_order.h"

namespace record_bytes {

// 16-bit signed little-endian value at `offset`; `bytes` must hold it.
inline int16_t get_int16(std::string_view bytes, size_t offset) {
  return le::load_i16(bytes.data() + offset);
}

inline void put_int16(std::string* bytes, size_t offset, int16_t value) {
  le::store_i16(bytes->data() + offset, value);
}

// The text of the field: its bytes up to the first NUL, or the whole field
// when it holds none.
inline std::string get_text(std::string_view bytes, size_t offset, size_t width) {
  std::string_view field = bytes.substr(offset, width);
  const size_t nul = field.find('\0');
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

// Stores `text` in the zero-filled field: cut to the width, NUL-terminated
// when it is shorter than the field. Bytes of `text` from its first NUL on
// are not stored (they could not be read back).
inline void put_text(std::string* bytes, size_t offset, size_t width,
                     std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > width) text = text.substr(0, width);
  bytes->replace(offset, text.size(), text);
}

}  // namespace record_bytes
