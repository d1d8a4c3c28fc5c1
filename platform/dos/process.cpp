// The running process: its number, its memory, and whether an output is a
// terminal.
#include "platform/dos/dos.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dos {

uint16_t process_number() {
  uint16_t number = uint16_t(getpid() & 0xFFFF);
  return number == 0 ? uint16_t(0xFFFF) : number;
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
