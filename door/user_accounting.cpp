// The caller's USERS record: found by a sequential scan in USERNAME_TAG
// order (no key seek), compared without regard to ASCII letter case and
// trailing blanks. Every change to it is made under its record lock from
// the record as read under that lock, so that doors of one caller on
// several nodes never overwrite each other's counts; a missing record is
// made under the table's append lock after a second look, so that doors
// starting at once make one record, not one each.
#include "door/user_accounting.h"

#include <algorithm>
#include <limits>

#include "common/tables.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// A record that could not be had (a lock refused throughout, a pack of
// another node moving it, a scan broken off) is looked for again this many
// times in all.
constexpr int kUpdateAttempts = 5;
// A record this many days past its last activity is purged.
constexpr int kIdleDays = 2;
constexpr int16_t kTopCount = std::numeric_limits<int16_t>::max();

// True while begin_counted_request holds the caller's record.
bool claim_held = false;

xbase::Table* users() { return users_table.opened.table; }

std::string name_key(const SessionState& session) { return dos::ascii_upper(session.user_name); }

enum class Lookup { kFound, kAbsent, kUnreadable };

// True when the current record is the caller's: not marked for removal
// (another node's purge under way) and bearing the name key.
bool is_callers(const std::string& key) {
  if (xbase::table_is_deleted(users())) return false;
  char stored[users_field::kUserName + 1];
  xbase::field_copy(users_table.username, stored, sizeof stored);
  return dos::equal_ignore_case(trim_trailing_space(stored), key);
}

// Positions USERS on the caller's record. A scan the engine broke off (a
// lock refused throughout) says nothing about the record, so it is not
// taken for an absent one.
Lookup find_caller_record(const std::string& key) {
  xbase::Table* table = users();
  xbase::table_select_tag(table, users_table.username_tag);
  int rc = xbase::table_go_first(table);
  for (; rc == xbase::kOk; rc = xbase::table_skip(table)) {
    if (is_callers(key)) return Lookup::kFound;
  }
  return rc == xbase::kEnd ? Lookup::kAbsent : Lookup::kUnreadable;
}

// Locks the current record (found as the caller's) and reads it anew; true
// when it is still the caller's then. Otherwise nothing is held.
bool lock_found_record(const std::string& key) {
  if (xbase::table_lock_record(users()) != xbase::kOk) return false;
  if (is_callers(key)) return true;
  xbase::table_unlock_record(users());  // a pack moved another record there
  return false;
}

void assign_today(int32_t today_code) {
  xbase::field_assign_int32(users_table.lastcall, today_code);
  xbase::field_assign_text(users_table.date, date_text());
}

// A new caller's record, appended and then held; the table's append lock
// is held by the caller of this function.
bool append_held_record(const std::string& key, int32_t today_code) {
  xbase::Table* table = users();
  xbase::table_start_append(table);
  xbase::field_assign_text(users_table.username, key);
  assign_today(today_code);
  xbase::field_assign_int16(users_table.frtoday, 0);
  xbase::field_assign_int16(users_table.totalfr, 0);
  xbase::field_assign_int16(users_table.deleted, day_number());
  if (xbase::table_append(table) != xbase::kOk) return false;
  if (xbase::table_flush(table) != xbase::kOk) return false;
  return lock_found_record(key);
}

enum class Hold { kHeld, kAbsent, kUnavailable };

// Under the table's append lock, so that no other door makes the record
// meanwhile: looks once more, and makes the record only when it is still
// missing.
Hold find_or_make_held(const std::string& key, int32_t today_code) {
  if (xbase::table_lock_appends(users()) != xbase::kOk) return Hold::kUnavailable;
  Hold result = Hold::kUnavailable;
  switch (find_caller_record(key)) {
    case Lookup::kFound:
      if (lock_found_record(key)) result = Hold::kHeld;
      break;
    case Lookup::kAbsent:
      if (append_held_record(key, today_code)) result = Hold::kHeld;
      break;
    case Lookup::kUnreadable:
      break;
  }
  xbase::table_unlock_appends(users());
  return result;
}

// Positions USERS on the caller's record and holds its lock, the record
// read under it. With `make`, a missing record is made (zero counts).
Hold hold_caller_record(const std::string& key, bool make) {
  const int32_t today_code = date_code();
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    Lookup found = find_caller_record(key);
    if (found == Lookup::kFound && lock_found_record(key)) return Hold::kHeld;
    if (found == Lookup::kAbsent && !make) return Hold::kAbsent;
    if (found == Lookup::kAbsent && find_or_make_held(key, today_code) == Hold::kHeld)
      return Hold::kHeld;
  }
  return Hold::kUnavailable;
}

// A count as the session holds it: a stored value outside 0..32767 (a
// damaged or hand-edited field) would either wrap in 16 bits or, when
// negative, grant requests beyond the limit, so it is held at the bounds.
int16_t count_from_field(const xbase::Field* field) {
  int32_t value = xbase::field_int32(field);
  return int16_t(std::clamp<int32_t>(value, 0, kTopCount));
}

// The held record's counts as they stand today: a LASTCALL before today
// means none were made today yet.
UserCounters stored_counts(int32_t today_code) {
  UserCounters c;
  c.totalfr_count = count_from_field(users_table.totalfr);
  if (xbase::field_int32(users_table.lastcall) >= today_code)
    c.frtoday_count = count_from_field(users_table.frtoday);
  return c;
}

// Writes the held record with `counts` and today's activity, and lets it go;
// *mirror takes the counts.
void write_and_release(const UserCounters& counts, int32_t today_code, UserCounters* mirror) {
  assign_today(today_code);
  xbase::field_assign_int16(users_table.frtoday, counts.frtoday_count);
  xbase::field_assign_int16(users_table.totalfr, counts.totalfr_count);
  xbase::field_assign_int16(users_table.deleted, day_number());
  xbase::table_flush(users());
  xbase::table_unlock_record(users());
  claim_held = false;
  *mirror = counts;
}

void release_held() {
  xbase::table_unlock_record(users());
  claim_held = false;
}

// The counts of the held record with one request more.
UserCounters plus_one(UserCounters c) {
  if (c.frtoday_count < kTopCount) ++c.frtoday_count;
  if (c.totalfr_count < kTopCount) ++c.totalfr_count;
  return c;
}

// A door with no record to count in (no USERS table, a blank name): the
// call's own requests are limited and counted in memory alone.
bool counts_in_memory_only(const SessionState& session) {
  return users() == nullptr || name_key(session).empty();
}

}  // namespace

void load_user_record(DoorState& state) {
  const std::string key = name_key(state.session);
  // A record without a name would be anybody's.
  if (counts_in_memory_only(state.session)) return;
  const int32_t today_code = date_code();
  if (hold_caller_record(key, true) != Hold::kHeld) return;
  if (xbase::field_int32(users_table.lastcall) < today_code)
    xbase::field_assign_int16(users_table.frtoday, 0);
  assign_today(today_code);
  state.counters.totalfr_count = count_from_field(users_table.totalfr);
  state.counters.frtoday_count = count_from_field(users_table.frtoday);
  xbase::table_flush(users());
  release_held();
  state.session.user_record_loaded = true;
}

void store_user_record(DoorState& state) {
  // Counts that were never loaded must not replace the stored ones.
  if (counts_in_memory_only(state.session) || !state.session.user_record_loaded) return;
  const int32_t today_code = date_code();
  // Removed meanwhile by another node's purge: nothing is written.
  if (hold_caller_record(name_key(state.session), false) != Hold::kHeld) {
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
  if (hold_caller_record(name_key(state.session), true) != Hold::kHeld)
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
      hold_caller_record(name_key(state.session), false) == Hold::kHeld) {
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

void purge_idle_records() {
  xbase::Table* table = users();
  if (table == nullptr) return;
  const int16_t today = day_number();
  xbase::table_select_tag(table, users_table.username_tag);
  for (int rc = xbase::table_go_first(table); rc == xbase::kOk; rc = xbase::table_skip(table)) {
    int16_t idle = int16_t(today - xbase::field_int16(users_table.deleted));
    if (idle >= kIdleDays) xbase::table_mark_deleted(table);
  }
  xbase::table_flush(table);  // the last mark goes out before the pack
  users_table.engine.settings.exclusive = true;
  xbase::table_pack(table);
  users_table.engine.settings.exclusive = false;
}

bool daily_limit_allows(const DoorState& state) {
  return state.counters.frtoday_count < state.paths.daily_limit;
}
