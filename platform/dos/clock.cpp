// The clock of the programs (see clock.h): every reading of the wall clock
// and of the monotonic clock comes through here, from clock_gettime with
// 64-bit time, never from a library that may keep 32-bit time; every sleep
// and pause is measured against the same clock.
//
// Test clock: FREQ_TEST_TIME=<seconds since 1970> (decimal, optionally
// negative) makes the wall clock start at that second when it is first read
// and advance with the monotonic clock from there. It is a setting of this
// layer alone, for tests on hosts where the time cannot be shifted from
// outside; unset or not a number, the wall clock is the host's.
#include "platform/dos/clock.h"
#include "platform/dos/dos_internal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace dos {

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t nanos_of(const struct timespec& ts) {
  return int64_t(ts.tv_sec) * kNanosPerSecond + int64_t(ts.tv_nsec);
}

int64_t clock_nanos(clockid_t clock) {
  struct timespec ts {};
  clock_gettime(clock, &ts);
  return nanos_of(ts);
}

// Parses the whole of `text` as a decimal count of seconds.
bool parse_seconds(const char* text, int64_t* seconds) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *seconds = int64_t(value);
  return true;
}

struct TestClock {
  bool active = false;
  int64_t start_nanos = 0;      // wall time at the first reading
  int64_t monotonic_start = 0;  // monotonic time at the first reading
};

const TestClock& test_clock() {
  static const TestClock clock = [] {
    TestClock c;
    int64_t seconds = 0;
    if (parse_seconds(std::getenv("FREQ_TEST_TIME"), &seconds)) {
      c.active = true;
      c.start_nanos = seconds * kNanosPerSecond;
      c.monotonic_start = clock_nanos(CLOCK_MONOTONIC);
    }
    return c;
  }();
  return clock;
}

// Floor division, so that times before 1970 fall in the second they are in.
int64_t floor_div(int64_t value, int64_t by) {
  int64_t q = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? q - 1 : q;
}

}  // namespace

int64_t wall_clock_ns() {
  const TestClock& clock = test_clock();
  if (clock.active) {
    return clock.start_nanos + (clock_nanos(CLOCK_MONOTONIC) - clock.monotonic_start);
  }
  return clock_nanos(CLOCK_REALTIME);
}

int64_t host_clock_ns() { return clock_nanos(CLOCK_REALTIME); }

int64_t monotonic_ns() { return clock_nanos(CLOCK_MONOTONIC); }

std::time_t now() { return std::time_t(floor_div(wall_clock_ns(), kNanosPerSecond)); }

std::tm local_time(std::time_t when) {
  std::tm result{};
  localtime_r(&when, &result);
  return result;
}

std::tm local_now() { return local_time(now()); }

// ------------------------------------------------------ sleeps and pauses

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

}  // namespace dos
