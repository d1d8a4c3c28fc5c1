// Unscaled real-time clock and sleeps (see dos.h).
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <cerrno>
#include <ctime>

namespace dos {

int64_t monotonic_ms() { return monotonic_ns() / 1000000; }

void sleep_microseconds(int64_t microseconds) {
  if (microseconds <= 0) return;
  struct timespec left {};
  left.tv_sec = std::time_t(microseconds / 1000000);
  left.tv_nsec = long(microseconds % 1000000) * 1000L;
  // A signal cuts the sleep short; what is left of it is slept on.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void sleep_real_ms(int milliseconds) {
  if (milliseconds > 0) sleep_microseconds(int64_t(milliseconds) * 1000);
}

}  // namespace dos
