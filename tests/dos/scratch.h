// A fresh scratch directory per test, the current directory while it runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class DosScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "freq-dos-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = std::filesystem::canonical(pattern);
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  static void touch(const std::filesystem::path& path, const std::string& bytes = "") {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};
