// The clock of the programs: wall time (the host's, or the test clock),
// local time, the monotonic clock, and every sleep and pause. All of it
// reads one source, clock_gettime with 64-bit time (never a library that
// may keep 32-bit time), and is made in clock.cpp. Included by dos.h.
#pragma once

#include <cstdint>
#include <ctime>

namespace dos {

// The wall clock: the host's real-time clock, or the test clock when
// FREQ_TEST_TIME=<seconds since 1970> is set (it starts at that second when
// first read and advances with the monotonic clock). Programs take every
// date and time from here.
std::time_t now();                   // seconds since 1970
int64_t wall_clock_ns();             // nanoseconds since 1970
std::tm local_time(std::time_t when);
std::tm local_now();
// The host's real-time clock whatever the test clock: for comparing with
// the times the file system gives files.
int64_t host_clock_ns();

// Every fixed pause of the programs: waits `milliseconds` multiplied by
// FREQ_WAIT_SCALE (a decimal factor, default 1; 0 means no pause).
void pause_ms(int milliseconds);
// The factor in force (read once).
double wait_scale();

// Real time, never scaled by FREQ_WAIT_SCALE: for waits on other programs,
// such as a mailer's session with a node, which take the time they take.
// monotonic_ms counts milliseconds from an arbitrary start and never goes
// back when the clock is set.
int64_t monotonic_ms();
int64_t monotonic_ns();
void sleep_real_ms(int milliseconds);

}  // namespace dos
