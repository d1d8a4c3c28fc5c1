// Time keeping of one door session: minutes left counting down, the time
// limit and the inactivity time-out with its warning. Pure: the caller
// supplies the clock, so the rules can be checked without waiting.
#pragma once

#include <cstdint>

namespace kit {

struct SessionClock {
  int64_t minute_started_ms = 0;  // start of the minute now counting
  int64_t last_input_ms = 0;      // last key from the caller or the sysop
  bool warned = false;            // inactivity warning given for this lull
};

enum class ClockEvent {
  kNone,
  kMinutePassed,        // *minutes_left was lowered by one
  kInactivityWarning,   // time-out near: warn the caller (once per lull)
  kInactive,            // inactivity time-out reached
  kTimeUp,              // no minutes left
};

void start_clock(SessionClock* clock, int64_t now_ms);
void note_input(SessionClock* clock, int64_t now_ms);

// The warning comes this long before the time-out: 10 seconds, or a third
// of a time-out shorter than 30 seconds.
int64_t warning_lead_ms(int inactivity_seconds);

// One check; at most one event per call, the ending ones first.
// `inactivity_seconds` <= 0 means no time-out.
ClockEvent check_clock(SessionClock* clock, int64_t now_ms, int* minutes_left,
                       int inactivity_seconds);

// Milliseconds from `now_ms` until check_clock next returns an event (the
// minute, the warning, the time-out); 0 when one is due now.
int64_t ms_until_clock_event(const SessionClock& clock, int64_t now_ms,
                             int inactivity_seconds);

}  // namespace kit
