// The byte-order codec against fixed byte images: the same value from the
// same bytes whatever the host's order or the signedness of its `char`.
#include "platform/bytes/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Bytes of the high half set, so a signed `char` would go wrong if a byte
// were widened before it was made unsigned.
constexpr uint8_t kImage[8] = {0xF1, 0x82, 0x73, 0x94, 0x05, 0xA6, 0x17, 0xC8};

static_assert(le::load_u16(kImage) == 0x82F1u);
static_assert(le::load_u32(kImage) == 0x947382F1u);
static_assert(le::load_u64(kImage) == 0xC817A605947382F1ull);
static_assert(be::load_u32(kImage) == 0xF1827394u);

constexpr std::array<uint8_t, 8> stored_u64(uint64_t value) {
  std::array<uint8_t, 8> out{};
  le::store_u64(out.data(), value);
  return out;
}
static_assert(stored_u64(0x0102030405060708ull) ==
              std::array<uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1});

std::string as_chars(const uint8_t* bytes, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes), count);
}

TEST(ByteOrder, LoadsReadTheSameFromCharAndByteBuffers) {
  const std::string chars = as_chars(kImage, sizeof kImage);
  EXPECT_EQ(le::load_u16(chars.data()), le::load_u16(kImage));
  EXPECT_EQ(le::load_u32(chars.data()), le::load_u32(kImage));
  EXPECT_EQ(le::load_u64(chars.data()), le::load_u64(kImage));
  EXPECT_EQ(be::load_u32(chars.data()), be::load_u32(kImage));
  EXPECT_EQ(le::load_u32(chars.data() + 4), 0xC817A605u);
}

TEST(ByteOrder, SignedFormsAreTwosComplement) {
  // Each image read as 16 bits from its first two bytes, 32 from its first
  // four and 64 from all eight.
  struct Case {
    std::array<uint8_t, 8> bytes;
    int16_t i16;
    int32_t i32;
    int64_t i64;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, -1, -1},
      {{0x2E, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1234, -1234, -1234},
      {{0x00, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80},
       INT16_MIN, INT32_MIN + 0x8000, INT64_MIN + 0x80008000ll},
      {{0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F},
       INT16_MAX, 0x7FFF7FFF, 0x7FFFFFFF7FFF7FFFll},
  };
  for (const Case& c : cases) {
    const std::string chars = as_chars(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(le::load_i16(chars.data()), c.i16);
    EXPECT_EQ(le::load_i32(chars.data()), c.i32);
    EXPECT_EQ(le::load_i64(chars.data()), c.i64);
    EXPECT_EQ(le::load_i64(c.bytes.data()), c.i64);
  }
}

TEST(ByteOrder, StoresWriteTheBytesAndReadBack) {
  std::string out(18, '\0');
  le::store_i16(out.data(), -2);
  le::store_u32(out.data() + 2, 0xDEADBEEFu);
  le::store_i64(out.data() + 6, -3);
  be::store_u32(out.data() + 14, 0xDEADBEEFu);
  EXPECT_EQ(out, std::string("\xFE\xFF"
                             "\xEF\xBE\xAD\xDE"
                             "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                             "\xDE\xAD\xBE\xEF",
                             18));
  EXPECT_EQ(le::load_i16(out.data()), -2);
  EXPECT_EQ(le::load_u32(out.data() + 2), 0xDEADBEEFu);
  EXPECT_EQ(le::load_i64(out.data() + 6), -3);
  EXPECT_EQ(be::load_u32(out.data() + 14), 0xDEADBEEFu);

  uint8_t bytes[4] = {};
  le::store_i32(bytes, INT32_MIN);
  EXPECT_EQ(as_chars(bytes, 4), std::string("\0\0\0\x80", 4));
  le::store_u16(bytes, 0xABCD);
  EXPECT_EQ(as_chars(bytes, 4), std::string("\xCD\xAB\0\x80", 4));
}

TEST(ByteOrder, AppendsGoAtTheEnd) {
  std::string out = "x";
  le::append_u16(&out, 0x0102);
  le::append_u32(&out, 0x03040506u);
  le::append_u64(&out, 0xF0E0D0C0B0A09080ull);
  EXPECT_EQ(out, std::string("x\x02\x01\x06\x05\x04\x03"
                             "\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0",
                             15));
}

}  // namespace
