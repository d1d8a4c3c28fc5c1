// A fresh directory per test, made the current directory while the test
// runs (the configuration loaders read bare names in the current directory).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "freq-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  static std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

// Builds fixture records byte by byte, independently of the code under test.
struct Bytes {
  std::string data;
  explicit Bytes(size_t size) : data(size, '\0') {}
  Bytes& int16(size_t offset, int value) {
    data.at(offset) = char(value & 0xFF);
    data.at(offset + 1) = char((value >> 8) & 0xFF);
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
