// Unscaled real-time clock and sleep (see dos.h).
#include <chrono>
#include <thread>

#include "platform/dos/dos.h"

namespace dos {

int64_t monotonic_ms() {
  auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
}

void sleep_real_ms(int milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace dos
