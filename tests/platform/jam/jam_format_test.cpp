// The on-disk records of a JAM base: byte layout, CRC and time stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/bytes/byte_order.h"
#include "platform/jam/jam_format.h"

namespace {

// The sum starts from all ones, as the empty text shows by returning 0xFFFFFFFF. Undoing the
// inversion turns 0x9E0107BA into 0x61FEF845.
TEST(JamCrc, MatchesTheFormatsCrcWithoutFinalInversion) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  // Values are the ordinary CRC-32 of the text with its final inversion
  // undone (CRC-32("john public") = 0x9E0107BA).
  const Case cases[] = {
      {"john public", 0x61FEF845u},
      {"", 0xFFFFFFFFu},
      {"123456789", ~0xCBF43926u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jam::crc32(c.text, std::strlen(c.text)), c.crc) << c.text;
}

// Both spellings must give the value of "john public", since names are lowered before the sum is
// taken.
TEST(JamCrc, NameCrcLowersAsciiLettersOnly) {
  EXPECT_EQ(jam::name_crc("John Public"), 0x61FEF845u);
  EXPECT_EQ(jam::name_crc("JOHN PUBLIC"), 0x61FEF845u);
  // A byte above 0x7F is not an ASCII letter and is kept as it is.
  EXPECT_EQ(jam::name_crc("\x8E"), jam::crc32("\x8E", 1));
}

// With no final inversion, the result for "john " is the running state itself and can be passed on
// for "public".
TEST(JamCrc, RunsOnFromAStartValue) {
  const uint32_t first = jam::crc32("john ", 5);
  EXPECT_EQ(jam::crc32("public", 6, first), 0x61FEF845u);
}

// The fields are taken as they stand, with no time zone applied. tm_year counts from 1900 and
// tm_mon from 0, so 94, 2 and 5 mean 5 March 1994.
TEST(JamTime, LocalFieldsCountAsUtc) {
  std::tm t{};
  t.tm_year = 94;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 7;
  t.tm_sec = 3;
  EXPECT_EQ(jam::local_seconds(t), 762858423u);  // 1994-03-05 09:07:03 UTC
  t = std::tm{};
  t.tm_year = 70;
  t.tm_mday = 1;
  EXPECT_EQ(jam::local_seconds(t), 0u);
  t.tm_year = 124;  // 2024-02-29, a leap day
  t.tm_mon = 1;
  t.tm_mday = 29;
  EXPECT_EQ(jam::local_seconds(t), 1709164800u);
  // Only the year changes, giving 29 February 1960. The count would be negative there, and in an
  // unsigned result it would turn into a date far ahead.
  t.tm_year = 60;
  EXPECT_EQ(jam::local_seconds(t), 0u);  // before 1970: no negative stamps
}

TEST(JamBaseHeader, LayoutAndRoundTrip) {
  jam::BaseHeader header;
  // Four different bytes make the order visible: the low byte comes first, so the file holds 4, 3,
  // 2, 1.
  header.date_created = 0x01020304;
  header.mod_counter = 7;
  header.active_msgs = 3;
  header.base_msg_num = 0x100;
  // The last reserved byte sits at 24 + 999 = 1023, so it proves that the reserved area reaches
  // the end of the header.
  header.reserved[999] = 0xAB;
  uint8_t bytes[jam::kBaseHeaderSize];
  jam::encode_base_header(header, bytes);
  // The four 0xFF bytes at offset 16 are a default of the header object; this test never sets that
  // field.
  const uint8_t expected[24] = {'J', 'A', 'M', 0, 4, 3, 2, 1, 7, 0, 0, 0,
                                3,   0,   0,   0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  EXPECT_EQ(bytes[1023], 0xAB);

  jam::BaseHeader back;
  ASSERT_EQ(jam::decode_base_header(bytes, sizeof bytes, &back), jam::DecodeResult::kOk);
  EXPECT_EQ(back.date_created, header.date_created);
  EXPECT_EQ(back.base_msg_num, 0x100u);
  EXPECT_EQ(back.reserved[999], 0xAB);

  // One byte less than a full header must be refused, even though every field before the reserved
  // area is there.
  EXPECT_EQ(jam::decode_base_header(bytes, 1023, &back), jam::DecodeResult::kTooShort);
  bytes[3] = 'X';
  EXPECT_EQ(jam::decode_base_header(bytes, sizeof bytes, &back),
            jam::DecodeResult::kBadSignature);
}

// Each value is read back at a fixed offset, because a round trip alone would also pass if encoder
// and decoder shared a wrong layout.
TEST(JamMessageHeader, FieldOffsets) {
  jam::MessageHeader header;
  header.subfield_len = 102;
  header.msg_num = 11;
  header.attribute = 5;
  header.txt_offset = 0x9A;
  header.txt_len = 154;
  header.cost = 0x55;
  uint8_t bytes[jam::kMessageHeaderSize];
  jam::encode_message_header(header, bytes);
  auto at32 = [&](size_t at) { return le::load_u32(bytes + at); };
  EXPECT_EQ(std::memcmp(bytes, "JAM", 4), 0);
  EXPECT_EQ(bytes[4], 1);       // Revision
  EXPECT_EQ(at32(8), 102u);     // SubfieldLen
  EXPECT_EQ(at32(16), 0xFFFFFFFFu);  // MsgIdCRC default
  EXPECT_EQ(at32(48), 11u);     // MsgNum
  EXPECT_EQ(at32(52), 5u);      // Attribute
  EXPECT_EQ(at32(60), 0x9Au);   // TxtOffset
  EXPECT_EQ(at32(64), 154u);    // TxtLen
  EXPECT_EQ(at32(68), 0xFFFFFFFFu);  // PasswordCRC
  EXPECT_EQ(at32(72), 0x55u);   // Cost
  jam::MessageHeader back;
  ASSERT_EQ(jam::decode_message_header(bytes, sizeof bytes, &back), jam::DecodeResult::kOk);
  EXPECT_EQ(back.txt_len, 154u);
  // The last field starts at 72 and takes 4 bytes, so 75 is one byte short of a complete header.
  EXPECT_EQ(jam::decode_message_header(bytes, 75, &back), jam::DecodeResult::kTooShort);
}

TEST(JamSubfields, DecodeChecksEveryLength) {
  struct Case {
    std::string area;
    jam::DecodeResult result;
    size_t count;
  };
  // An 8-byte subfield header and 3 bytes of data. The literal is split because a, b and c are hex
  // digits and would run into the last escape.
  const std::string one("\x06\x00\x00\x00\x03\x00\x00\x00" "abc", 11);
  // Fields decoded before the damage stay in the list, so a whole field followed by a partial
  // header counts 1. In the last row a length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and
  // seem to fit the 9 bytes, so the decoder must not rely on such a sum.
  const Case cases[] = {
      {"", jam::DecodeResult::kOk, 0},
      {one, jam::DecodeResult::kOk, 1},
      {one + one, jam::DecodeResult::kOk, 2},
      {one.substr(0, 10), jam::DecodeResult::kBadSubfields, 0},  // data cut
      {one + "\x02\x00", jam::DecodeResult::kBadSubfields, 1},   // partial header
      {std::string("\x06\x00\x00\x00\xFF\xFF\xFF\xFF", 8) + "x", jam::DecodeResult::kBadSubfields, 0},
  };
  for (const Case& c : cases) {
    std::vector<jam::Subfield> fields;
    EXPECT_EQ(jam::decode_subfields(c.area, &fields), c.result) << c.area.size();
    EXPECT_EQ(fields.size(), c.count);
  }
}

}  // namespace
