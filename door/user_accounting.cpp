#include "door/user_accounting.h"

UserCounters user_counters;
int16_t session_daily_limit = 0;

void load_user_record() {}
void store_user_record() {}
void purge_idle_users() {}
bool daily_limit_allows() { return user_counters.frtoday_count < session_daily_limit; }
void count_request() {
  ++user_counters.frtoday_count;
  ++user_counters.totalfr_count;
}
