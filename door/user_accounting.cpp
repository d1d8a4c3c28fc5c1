// The caller's USERS record: found by a sequential scan in USERNAME_TAG
// order (no key seek), compared without regard to ASCII letter case and
// trailing blanks; the counts live in user_counters while the caller is
// online and are written back at start and at every exit.
#include "door/user_accounting.h"

#include <algorithm>
#include <limits>

#include "common/tables.h"
#include "door/door_session.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

UserCounters user_counters;
int16_t session_daily_limit = 0;

namespace {

// A record update refused because another node's pack moved the records
// (or another program changed the record) since it was read is redone on
// a fresh scan this many times in all.
constexpr int kUpdateAttempts = 5;
// A record this many days past its last activity is purged.
constexpr int kIdleDays = 2;

xbase::Table* users() { return users_table.opened.table; }

std::string name_key() { return dos::ascii_upper(session.user_name); }

enum class Lookup { kFound, kAbsent, kUnreadable };

// Positions USERS on the caller's record. A record marked for removal
// (another node's purge under way) is not the caller's any more. A scan
// the engine broke off (a lock refused throughout) says nothing about the
// record, so it is not taken for an absent one.
Lookup find_caller_record(const std::string& key) {
  xbase::Table* table = users();
  xbase::table_select_tag(table, users_table.username_tag);
  int rc = xbase::table_go_first(table);
  for (; rc == xbase::kOk; rc = xbase::table_skip(table)) {
    if (xbase::table_is_deleted(table)) continue;
    char stored[users_field::kUserName + 1];
    xbase::field_copy(users_table.username, stored, sizeof stored);
    if (dos::equal_ignore_case(trim_trailing_space(stored), key)) return Lookup::kFound;
  }
  return rc == xbase::kEnd ? Lookup::kAbsent : Lookup::kUnreadable;
}

// A count as the session holds it: a stored value outside 0..32767 (a
// damaged or hand-edited field) would either wrap in 16 bits or, when
// negative, grant requests beyond the limit, so it is held at the bounds.
int16_t count_from_field(const xbase::Field* field) {
  int32_t value = xbase::field_int32(field);
  return int16_t(std::clamp<int32_t>(value, 0, std::numeric_limits<int16_t>::max()));
}

void assign_today(int32_t today_code) {
  xbase::field_assign_int32(users_table.lastcall, today_code);
  xbase::field_assign_text(users_table.date, date_text());
}

// The caller's existing record brought to today; true when written.
bool refresh_found_record(int32_t today_code) {
  if (xbase::field_int32(users_table.lastcall) < today_code)
    xbase::field_assign_int16(users_table.frtoday, 0);
  assign_today(today_code);
  user_counters.totalfr_count = count_from_field(users_table.totalfr);
  user_counters.frtoday_count = count_from_field(users_table.frtoday);
  return xbase::table_flush(users()) == xbase::kOk;
}

bool append_new_record(const std::string& key, int32_t today_code) {
  xbase::Table* table = users();
  xbase::table_start_append(table);
  xbase::field_assign_text(users_table.username, key);
  assign_today(today_code);
  xbase::field_assign_int16(users_table.frtoday, 0);
  xbase::field_assign_int16(users_table.totalfr, 0);
  xbase::field_assign_int16(users_table.deleted, day_number());
  user_counters = UserCounters{};
  if (xbase::table_append(table) != xbase::kOk) return false;
  xbase::table_flush(table);
  return true;
}

bool write_counts(int32_t today_code) {
  UserCounters& c = user_counters;
  c.frtoday_count = std::max<int16_t>(c.frtoday_count, 0);
  c.totalfr_count = std::max<int16_t>(c.totalfr_count, 0);
  assign_today(today_code);
  xbase::field_assign_int16(users_table.frtoday, c.frtoday_count);
  xbase::field_assign_int16(users_table.totalfr, c.totalfr_count);
  xbase::field_assign_int16(users_table.deleted, day_number());
  return xbase::table_flush(users()) == xbase::kOk;
}

}  // namespace

void load_user_record() {
  const std::string key = name_key();
  // A record without a name would be anybody's.
  if (users() == nullptr || key.empty()) return;
  const int32_t today_code = date_code();
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    switch (find_caller_record(key)) {
      case Lookup::kAbsent:
        if (!append_new_record(key, today_code)) continue;
        break;
      case Lookup::kFound:
        // The counts are the caller's once read, even when writing the
        // day's values back is refused this time.
        session.user_record_loaded = true;
        if (!refresh_found_record(today_code)) continue;
        break;
      case Lookup::kUnreadable:
        continue;
    }
    session.user_record_loaded = true;
    return;
  }
}

void store_user_record() {
  // Counts that were never loaded must not replace the stored ones.
  if (users() == nullptr || !session.user_record_loaded) return;
  const std::string key = name_key();
  const int32_t today_code = date_code();
  for (int attempt = 0; attempt < kUpdateAttempts; ++attempt) {
    switch (find_caller_record(key)) {
      case Lookup::kAbsent:
        return;  // removed meanwhile by another node's purge: nothing is written
      case Lookup::kFound:
        if (write_counts(today_code)) return;
        break;
      case Lookup::kUnreadable:
        break;
    }
  }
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

bool daily_limit_allows() { return user_counters.frtoday_count < session_daily_limit; }

void count_request() {
  // Held at the top of the 16-bit range: a count that wrapped to negative
  // would be stored as 0.
  constexpr int16_t kTop = std::numeric_limits<int16_t>::max();
  if (user_counters.frtoday_count < kTop) ++user_counters.frtoday_count;
  if (user_counters.totalfr_count < kTop) ++user_counters.totalfr_count;
}
