// The field codec of the system's write-ahead journals (the import's
// delivery journal and the Hudson writer's journal): 64-bit little-endian
// numbers, texts as their 64-bit length and bytes, and the FNV-1a check
// that closes a payload, so that a torn or damaged entry is told from a
// whole one. Each journal keeps its own frame (magic, lengths, limits).
//
// Header-only: any library may include it without linking anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bytes/byte_order.h"

namespace journal_fields {

inline void put_text(std::string* out, std::string_view text) {
  le::append_u64(out, text.size());
  out->append(text);
}

// FNV-1a (64 bits) over the payload.
inline uint64_t check_of(std::string_view bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Reads fields in the order they were put. A field running past the end
// clears `ok` (for good) and gives 0 or an empty text.
struct Reader {
  std::string_view rest;
  bool ok = true;

  uint64_t u64() {
    if (rest.size() < 8) {
      ok = false;
      return 0;
    }
    uint64_t value = le::load_u64(rest.data());
    rest.remove_prefix(8);
    return value;
  }

  std::string text() {
    uint64_t size = u64();
    if (!ok || size > rest.size()) {
      ok = false;
      return {};
    }
    std::string out(rest.substr(0, size_t(size)));
    rest.remove_prefix(size_t(size));
    return out;
  }
};

}  // namespace journal_fields
