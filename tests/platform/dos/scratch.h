// The scratch directory of the operating-system services tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scratch_test.h"

class DosScratchTest : public ScratchTest {
 protected:
  // Creates the file, or empties an existing one before writing; its directory must already be
  // there, as a stream creates files only.
  static void touch(const std::filesystem::path& path, const std::string& bytes = "") {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
};
