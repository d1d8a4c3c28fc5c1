#include "platform/kit/session_clock.h"

namespace kit {

void start_clock(SessionClock* clock, int64_t now_ms) {
  clock->minute_started_ms = now_ms;
  clock->last_input_ms = now_ms;
  clock->warned = false;
}

void note_input(SessionClock* clock, int64_t now_ms) {
  clock->last_input_ms = now_ms;
  clock->warned = false;
}

int64_t warning_lead_ms(int inactivity_seconds) {
  int64_t timeout = static_cast<int64_t>(inactivity_seconds) * 1000;
  return timeout < 30000 ? timeout / 3 : 10000;
}

ClockEvent check_clock(SessionClock* clock, int64_t now_ms, int* minutes_left,
                       int inactivity_seconds) {
  if (*minutes_left <= 0) return ClockEvent::kTimeUp;
  if (inactivity_seconds > 0) {
    int64_t idle = now_ms - clock->last_input_ms;
    int64_t timeout = static_cast<int64_t>(inactivity_seconds) * 1000;
    if (idle >= timeout) return ClockEvent::kInactive;
    if (!clock->warned && idle >= timeout - warning_lead_ms(inactivity_seconds)) {
      clock->warned = true;
      return ClockEvent::kInactivityWarning;
    }
  }
  if (now_ms - clock->minute_started_ms >= 60000) {
    clock->minute_started_ms += 60000;
    --*minutes_left;
    return *minutes_left <= 0 ? ClockEvent::kTimeUp : ClockEvent::kMinutePassed;
  }
  return ClockEvent::kNone;
}

int64_t ms_until_clock_event(const SessionClock& clock, int64_t now_ms,
                             int inactivity_seconds) {
  int64_t due = clock.minute_started_ms + 60000 - now_ms;
  if (inactivity_seconds > 0) {
    int64_t timeout_at = clock.last_input_ms + static_cast<int64_t>(inactivity_seconds) * 1000;
    int64_t warning_at = timeout_at - warning_lead_ms(inactivity_seconds);
    int64_t next = clock.warned ? timeout_at : warning_at;
    if (next - now_ms < due) due = next - now_ms;
  }
  return due < 0 ? 0 : due;
}

}  // namespace kit
