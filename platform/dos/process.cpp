// The running process: its number, fixed pauses, and whether an output
// is a terminal.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>

namespace dos {

uint16_t process_number() {
  uint16_t number = uint16_t(getpid() & 0xFFFF);
  return number == 0 ? uint16_t(0xFFFF) : number;
}

double wait_scale() {
  static const double scale = [] {
    const char* text = std::getenv("FREQ_WAIT_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.0) || value > 1000.0) return 1.0;
    return value;
  }();
  return scale;
}

void pause_ms(int milliseconds) {
  double scaled = double(milliseconds) * wait_scale();
  if (scaled <= 0.0) return;
  sleep_microseconds(int64_t(scaled * 1000.0));
}

void keep_freed_memory() {
#if defined(__GLIBC__)
  constexpr int kLargestHeapBlock = 32 << 20;  // the allocator's upper limit
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace dos
