// One scratch file per fuzzing process, for targets whose parser reads a
// file: in the current directory (run_fuzzers.sh runs each target in a
// scratch directory of its own), named after the process.
#pragma once

#include <unistd.h>

#include <string>

inline const std::string& fuzz_scratch_file() {
  static const std::string path = "fuzz-scratch-" + std::to_string(getpid()) + ".txt";
  return path;
}
