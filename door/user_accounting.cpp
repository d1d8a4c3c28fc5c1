// The caller's counts and the daily limit, kept in the caller's USERS
// record (common/users_table.h: found by name, changed only under its
// record lock, made once when missing) under the caller's name in upper
// case.
#include "door/user_accounting.h"

#include <limits>

#include "common/users_table.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// A record this many days past its last activity is purged.
constexpr int kIdleDays = 2;
constexpr int16_t kTopCount = std::numeric_limits<int16_t>::max();

// True while begin_counted_request holds the caller's record.
bool claim_held = false;

std::string name_key(const SessionState& session) { return dos::ascii_upper(session.user_name); }

// The held record's counts as they stand today.
UserCounts stored_counts(int32_t today_code) { return held_user_counts(today_code); }

// Writes the held record with `counts` and today's activity, and lets it go;
// *mirror takes the counts.
void write_and_release(const UserCounts& counts, int32_t today_code, UserCounts* mirror) {
  store_held_user(counts, today_code);
  claim_held = false;
  *mirror = counts;
}

void release_held() {
  release_held_user();
  claim_held = false;
}

// The counts of the held record with one request more.
UserCounts plus_one(UserCounts c) {
  if (c.today < kTopCount) ++c.today;
  if (c.total < kTopCount) ++c.total;
  return c;
}

// A door with no record to count in (no USERS table, a blank name): the
// call's own requests are limited and counted in memory alone.
bool counts_in_memory_only(const SessionState& session) {
  return !users_table_is_open() || name_key(session).empty();
}

}  // namespace

void load_user_record(DoorState& state) {
  const std::string key = name_key(state.session);
  // A record without a name would be anybody's.
  if (counts_in_memory_only(state.session)) return;
  const int32_t today_code = date_code();
  if (hold_user_record(key, true) != UserHold::kHeld) return;
  state.counters = begin_held_user_call(today_code);
  release_held();
  state.session.user_record_loaded = true;
}

void store_user_record(DoorState& state) {
  // Counts that were never loaded must not replace the stored ones.
  if (counts_in_memory_only(state.session) || !state.session.user_record_loaded) return;
  const int32_t today_code = date_code();
  // Removed meanwhile by another node's purge: nothing is written.
  if (hold_user_record(name_key(state.session), false) != UserHold::kHeld) {
    claim_held = false;
    return;
  }
  // The counts as stored: every request of this and any other node's door
  // is in them already.
  write_and_release(stored_counts(today_code), today_code, &state.counters);
}

RequestClaim begin_counted_request(DoorState& state) {
  if (counts_in_memory_only(state.session))
    return daily_limit_allows(state) ? RequestClaim::kAllowed : RequestClaim::kOverLimit;
  const int32_t today_code = date_code();
  // Gone meanwhile (a clock moved on by days, a hand edit): the caller
  // starts afresh, as a new caller would.
  if (hold_user_record(name_key(state.session), true) != UserHold::kHeld)
    return RequestClaim::kUnavailable;
  state.session.user_record_loaded = true;
  state.counters = stored_counts(today_code);
  if (!daily_limit_allows(state)) {
    release_held();
    return RequestClaim::kOverLimit;
  }
  claim_held = true;
  return RequestClaim::kAllowed;
}

void count_request(DoorState& state) {
  const int32_t today_code = date_code();
  if (claim_held) {
    write_and_release(plus_one(stored_counts(today_code)), today_code, &state.counters);
    return;
  }
  if (!counts_in_memory_only(state.session) && state.session.user_record_loaded &&
      hold_user_record(name_key(state.session), false) == UserHold::kHeld) {
    write_and_release(plus_one(stored_counts(today_code)), today_code, &state.counters);
    return;
  }
  state.counters = plus_one(state.counters);
}

void end_uncounted_request() {
  if (claim_held) release_held();
}

void purge_idle_users() {
  kit::print_formatted("@\x03\n\rPerforming Maintainance....\n\r");
  purge_idle_records();
}

void purge_idle_records() { purge_user_records_idle_for(kIdleDays); }

bool daily_limit_allows(const DoorState& state) {
  return state.counters.today < state.paths.daily_limit;
}
