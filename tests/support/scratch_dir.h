// The scratch directory of the configuration tests, with whole-file helpers
// and a byte-by-byte fixture builder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bytes/byte_order.h"
#include "tests/support/scratch_test.h"

class ScratchDirTest : public ScratchTest {
 protected:
  static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  static std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Builds fixture records byte by byte, independently of the code under test.
struct Bytes {
  std::string data;
  explicit Bytes(size_t size) : data(size, '\0') {}
  Bytes& int16(size_t offset, int value) {
    (void)data.at(offset + 1);  // out of range throws, failing the test
    le::store_u16(data.data() + offset, uint16_t(value));
    return *this;
  }
  Bytes& text(size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) data.at(offset + i) = text[i];
    return *this;
  }
  Bytes& fill(size_t offset, size_t count, char c) {
    for (size_t i = 0; i < count; ++i) data.at(offset + i) = c;
    return *this;
  }
};
