// One scratch file per fuzzing process, for targets whose parser reads a
// file: made once under /tmp, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

inline const std::string& fuzz_scratch_file() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz-scratch-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    std::atexit([] { unlink(fuzz_scratch_file().c_str()); });
    return std::string(name);
  }();
  return path;
}
