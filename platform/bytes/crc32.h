// CRC-32 with the reflected polynomial 0xEDB88320 (the one of zip, PNG and
// Ethernet), for every format of the system that closes data with one.
//
// The register and the finished check differ only in the final inversion:
// crc::crc32_update runs the register on from `crc` and returns it as it
// stands (a fresh register starts at 0xFFFFFFFF, kCrc32Start), which is the
// value JAM files store; crc::crc32 is the finished standard check, the
// inverted register of a fresh start (crc::crc32("123456789") == 0xCBF43926).
//
// Header-only: any library may include it without linking anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crc {
namespace detail {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace detail

inline constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// The register after `length` more bytes, from `crc`; no inversion.
inline uint32_t crc32_update(uint32_t crc, const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    crc = detail::kTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

// The standard CRC-32 of `bytes`.
inline uint32_t crc32(std::string_view bytes) {
  return ~crc32_update(kCrc32Start, bytes.data(), bytes.size());
}

}  // namespace crc
