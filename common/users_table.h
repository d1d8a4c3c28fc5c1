// USERS, the door's record of each caller: found by name, made when
// missing, its counts read and written under its record lock, idle callers
// purged. Works on the process-wide instance that open_users_table
// (common/tables.h) opened.
//
// A caller's record is found by a sequential scan in USERNAME_TAG order (no
// key seek), its name compared without regard to ASCII letter case and
// trailing blanks. Every change to it is made under its record lock from
// the record as read under that lock, so that doors of one caller on
// several nodes never overwrite each other's counts; a missing record is
// made under the table's append lock after a second look, so that doors
// starting at once make one record, not one each. One record is held at a
// time.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/tables.h"

// A caller's request counts as the door holds them: 0 to 32767.
struct UserCounts {
  int16_t today = 0;  // FRTODAY, requests made today
  int16_t total = 0;  // TOTALFR, requests made in all
};

enum class UserHold {
  kHeld,         // the record is locked and read under the lock
  kAbsent,       // there is no record of that name (nothing held)
  kUnavailable,  // it could not be locked or read (nothing held)
};

// True when USERS is open.
bool users_table_is_open();

// Finds the record named `key` (upper case) and holds its lock, the record
// read under it; with `make`, a missing record is made first (zero counts,
// today's activity). A record that could not be had (a lock refused
// throughout, a pack of another node moving it, a scan broken off) is
// looked for again, five times in all.
UserHold hold_user_record(std::string_view key, bool make);

// The held record's counts as they stand on day `today_code` (date_code):
// a LASTCALL before it means none were made that day. A stored value
// outside 0..32767 (a damaged or hand-edited field) is held at the bounds,
// so it neither wraps in 16 bits nor, negative, grants requests beyond a
// limit.
UserCounts held_user_counts(int32_t today_code);

// A call begins: the held record's FRTODAY is cleared when its LASTCALL is
// before `today_code`, LASTCALL and DATE become today's, and the record is
// flushed (still held). Returns the counts as held_user_counts gives them.
UserCounts begin_held_user_call(int32_t today_code);

// Writes the held record with `counts` and today's activity (LASTCALL,
// DATE, DELETED) and lets it go.
void store_held_user(const UserCounts& counts, int32_t today_code);

// Lets the held record go without writing it.
void release_held_user();

// Marks every record whose last activity (DELETED, a day number) is
// `idle_days` or more before today, flushes the last mark and packs USERS
// (also when none was marked). Nothing when USERS is not open.
void purge_user_records_idle_for(int idle_days);
