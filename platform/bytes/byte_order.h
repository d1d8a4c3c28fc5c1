// Fixed-width integers in byte buffers: little-endian, the order of every
// file format of the system (tables, indexes, journals, message bases,
// configuration records), and big-endian for the one place that uses it
// (the record numbers of compound-index keys).
//
// Each value is put together from, or taken apart into, single bytes by
// shifts, so the result is the same on hosts of either byte order and with
// a signed or an unsigned `char`; compilers turn each function into one load
// or store (with a byte swap where the host order differs). Buffers are
// `char` or `uint8_t`; the caller makes sure the bytes are there.
//
// Header-only: any library may include it without linking anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace byte_order_detail {

// The byte of a buffer as an unsigned value: a `char` of -1 is 0xFF.
template <typename Byte>
constexpr uint8_t byte_at(const Byte* p, size_t i) {
  static_assert(sizeof(Byte) == 1, "a byte buffer");
  return static_cast<uint8_t>(p[i]);
}

template <typename Byte>
constexpr void set_byte(Byte* p, size_t i, uint8_t value) {
  static_assert(sizeof(Byte) == 1, "a byte buffer");
  p[i] = static_cast<Byte>(value);
}

}  // namespace byte_order_detail

namespace le {

template <typename Byte>
constexpr uint16_t load_u16(const Byte* p) {
  using byte_order_detail::byte_at;
  return static_cast<uint16_t>(byte_at(p, 0) | (byte_at(p, 1) << 8));
}

template <typename Byte>
constexpr uint32_t load_u32(const Byte* p) {
  using byte_order_detail::byte_at;
  return uint32_t(byte_at(p, 0)) | (uint32_t(byte_at(p, 1)) << 8) |
         (uint32_t(byte_at(p, 2)) << 16) | (uint32_t(byte_at(p, 3)) << 24);
}

template <typename Byte>
constexpr uint64_t load_u64(const Byte* p) {
  return uint64_t(load_u32(p)) | (uint64_t(load_u32(p + 4)) << 32);
}

// Signed forms: two's complement, which is every integer's form since C++20.
template <typename Byte>
constexpr int16_t load_i16(const Byte* p) { return static_cast<int16_t>(load_u16(p)); }
template <typename Byte>
constexpr int32_t load_i32(const Byte* p) { return static_cast<int32_t>(load_u32(p)); }
template <typename Byte>
constexpr int64_t load_i64(const Byte* p) { return static_cast<int64_t>(load_u64(p)); }

template <typename Byte>
constexpr void store_u16(Byte* p, uint16_t value) {
  using byte_order_detail::set_byte;
  set_byte(p, 0, uint8_t(value));
  set_byte(p, 1, uint8_t(value >> 8));
}

template <typename Byte>
constexpr void store_u32(Byte* p, uint32_t value) {
  using byte_order_detail::set_byte;
  set_byte(p, 0, uint8_t(value));
  set_byte(p, 1, uint8_t(value >> 8));
  set_byte(p, 2, uint8_t(value >> 16));
  set_byte(p, 3, uint8_t(value >> 24));
}

template <typename Byte>
constexpr void store_u64(Byte* p, uint64_t value) {
  store_u32(p, uint32_t(value));
  store_u32(p + 4, uint32_t(value >> 32));
}

template <typename Byte>
constexpr void store_i16(Byte* p, int16_t value) { store_u16(p, static_cast<uint16_t>(value)); }
template <typename Byte>
constexpr void store_i32(Byte* p, int32_t value) { store_u32(p, static_cast<uint32_t>(value)); }
template <typename Byte>
constexpr void store_i64(Byte* p, int64_t value) { store_u64(p, static_cast<uint64_t>(value)); }

// Appending forms, for records built front to back in a string.
inline void append_u16(std::string* out, uint16_t value) {
  char bytes[2];
  store_u16(bytes, value);
  out->append(bytes, sizeof bytes);
}
inline void append_u32(std::string* out, uint32_t value) {
  char bytes[4];
  store_u32(bytes, value);
  out->append(bytes, sizeof bytes);
}
inline void append_u64(std::string* out, uint64_t value) {
  char bytes[8];
  store_u64(bytes, value);
  out->append(bytes, sizeof bytes);
}

}  // namespace le

namespace be {

template <typename Byte>
constexpr uint32_t load_u32(const Byte* p) {
  using byte_order_detail::byte_at;
  return (uint32_t(byte_at(p, 0)) << 24) | (uint32_t(byte_at(p, 1)) << 16) |
         (uint32_t(byte_at(p, 2)) << 8) | uint32_t(byte_at(p, 3));
}

template <typename Byte>
constexpr void store_u32(Byte* p, uint32_t value) {
  using byte_order_detail::set_byte;
  set_byte(p, 0, uint8_t(value >> 24));
  set_byte(p, 1, uint8_t(value >> 16));
  set_byte(p, 2, uint8_t(value >> 8));
  set_byte(p, 3, uint8_t(value));
}

}  // namespace be
