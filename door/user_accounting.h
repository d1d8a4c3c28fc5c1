// The caller's USERS record: today's and all requests, the daily limit,
// and the purge of callers idle for two days or more.
#pragma once

#include <cstdint>

struct UserCounters {
  int16_t frtoday_count = 0;  // requests generated today
  int16_t totalfr_count = 0;  // requests generated in all
};
extern UserCounters user_counters;
extern int16_t session_daily_limit;  // copy of daily_limit taken at start-up

void load_user_record();
void store_user_record();
void purge_idle_users();
// The purge without its notice: records idle two days or more are marked
// and USERS is packed (also when none was marked).
void purge_idle_records();
// True while today's count is below the limit (16-bit signed comparison).
bool daily_limit_allows();
// One request made: both counters go up by one.
void count_request();
