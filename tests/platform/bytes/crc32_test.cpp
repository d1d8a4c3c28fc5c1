// The one CRC-32 of the system: the standard check values, the register
// without its final inversion, and a register run on in pieces.
#include "platform/bytes/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using crc::crc32;
using crc::crc32_update;
using crc::kCrc32Start;

TEST(Crc32, StandardCheckValues) {
  const struct {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"123456789", 0xCBF43926u},  // the check value of the standard CRC-32
      {"", 0x00000000u},
      {std::string("\0\xFF", 2), 0x6CDBFD72u},
      {"john public", 0x9E0107BAu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc32(c.bytes), c.crc) << c.bytes;
    // The register is the check before its final inversion.
    EXPECT_EQ(crc32_update(kCrc32Start, c.bytes.data(), c.bytes.size()), ~c.crc) << c.bytes;
  }
}

TEST(Crc32, RegisterRunsOnInPieces) {
  const std::string text = "123456789";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    uint32_t reg = crc32_update(kCrc32Start, text.data(), cut);
    reg = crc32_update(reg, text.data() + cut, text.size() - cut);
    EXPECT_EQ(~reg, 0xCBF43926u) << cut;
  }
}

}  // namespace
