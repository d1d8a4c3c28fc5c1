#include "common/users_table.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

// Tries in all to have a record, see hold_user_record.
constexpr int kUpdateAttempts = 5;
constexpr int16_t kTopCount = std::numeric_limits<int16_t>::max();

xbase::Table* users() { return users_table.opened.table; }

enum class Lookup { kFound, kAbsent, kUnreadable };

// True when the current record is the caller's: not marked for removal
// (another node's purge under way) and bearing the name key.
bool is_callers(std::string_view key) {
  if (xbase::table_is_deleted(users())) return false;
  char stored[users_field::kUserName + 1];
  xbase::field_copy(users_table.username, stored, sizeof stored);
  return dos::equal_ignore_case(trim_trailing_space(stored), key);
}

// Positions USERS on the caller's record. A scan the engine broke off (a
// lock refused throughout) says nothing about the record, so it is not
// taken for an absent one.
Lookup find_caller_record(std::string_view key) {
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
bool lock_found_record(std::string_view key) {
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
bool append_held_record(std::string_view key, int32_t today_code) {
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

// Under the table's append lock, so that no other door makes the record
// meanwhile: looks once more, and makes the record only when it is still
// missing.
UserHold find_or_make_held(std::string_view key, int32_t today_code) {
  if (xbase::table_lock_appends(users()) != xbase::kOk) return UserHold::kUnavailable;
  UserHold result = UserHold::kUnavailable;
  switch (find_caller_record(key)) {
    case Lookup::kFound:
      if (lock_found_record(key)) result = UserHold::kHeld;
      break;
    case Lookup::kAbsent:
      if (append_held_record(key, today_code)) result = UserHold::kHeld;
      break;
    case Lookup::kUnreadable:
      break;
  }
  xbase::table_unlock_appends(users());
  return result;
}

int16_t count_from_field(const xbase::Field* field) {
  int32_t value = xbase::field_int32(field);
  return int16_t(std::clamp<int32_t>(value, 0, kTopCount));
}

}  // namespace

bool users_table_is_open() { return users() != nullptr; }

UserHold hold_user_record(std::string_view key, bool make) {
  const int32_t today_code = date_code();
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    Lookup found = find_caller_record(key);
    if (found == Lookup::kFound && lock_found_record(key)) return UserHold::kHeld;
    if (found == Lookup::kAbsent && !make) return UserHold::kAbsent;
    if (found == Lookup::kAbsent && find_or_make_held(key, today_code) == UserHold::kHeld)
      return UserHold::kHeld;
  }
  return UserHold::kUnavailable;
}

UserCounts held_user_counts(int32_t today_code) {
  UserCounts c;
  c.total = count_from_field(users_table.totalfr);
  if (xbase::field_int32(users_table.lastcall) >= today_code)
    c.today = count_from_field(users_table.frtoday);
  return c;
}

UserCounts begin_held_user_call(int32_t today_code) {
  if (xbase::field_int32(users_table.lastcall) < today_code)
    xbase::field_assign_int16(users_table.frtoday, 0);
  assign_today(today_code);
  UserCounts c;
  c.total = count_from_field(users_table.totalfr);
  c.today = count_from_field(users_table.frtoday);
  xbase::table_flush(users());
  return c;
}

void store_held_user(const UserCounts& counts, int32_t today_code) {
  assign_today(today_code);
  xbase::field_assign_int16(users_table.frtoday, counts.today);
  xbase::field_assign_int16(users_table.totalfr, counts.total);
  xbase::field_assign_int16(users_table.deleted, day_number());
  xbase::table_flush(users());
  xbase::table_unlock_record(users());
}

void release_held_user() { xbase::table_unlock_record(users()); }

void purge_user_records_idle_for(int idle_days) {
  xbase::Table* table = users();
  if (table == nullptr) return;
  const int16_t today = day_number();
  xbase::table_select_tag(table, users_table.username_tag);
  for (int rc = xbase::table_go_first(table); rc == xbase::kOk; rc = xbase::table_skip(table)) {
    int16_t idle = int16_t(today - xbase::field_int16(users_table.deleted));
    if (idle >= idle_days) xbase::table_mark_deleted(table);
  }
  xbase::table_flush(table);  // the last mark goes out before the pack
  xbase::table_pack(table);
}
