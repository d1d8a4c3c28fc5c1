// The host clock and local time.
#include "platform/dos/dos.h"

#include <ctime>

namespace dos {

std::time_t now() { return std::time(nullptr); }

std::tm local_time(std::time_t when) {
  std::tm result{};
  localtime_r(&when, &result);
  return result;
}

std::tm local_now() { return local_time(now()); }

}  // namespace dos
