// Prints the wall clock of the OS layer: seconds since 1970 and the local
// date and time, twice, with a second of real time between the readings.
#include <cstdio>

#include "platform/dos/dos.h"

namespace {

void print_reading() {
  std::time_t at = dos::now();
  std::tm tm = dos::local_time(at);
  std::printf("%lld %04d-%02d-%02d %02d:%02d:%02d\n", static_cast<long long>(at),
              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

int main() {
  print_reading();
  dos::sleep_real_ms(1100);
  print_reading();
  return 0;
}
