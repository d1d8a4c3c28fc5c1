// The caller's USERS record: today's and all requests, the daily limit,
// and the purge of callers idle for two days or more.
//
// The record is the one place the caller's counts live: several nodes may
// serve the same caller at once, so a request is counted in the record
// itself, under its lock, against the count stored for today, and the
// limit is one limit for all of them (the paths record's daily_limit). The
// state's counters mirror the record as this door last read or wrote it.
#pragma once

#include "door/door_state.h"

void load_user_record(DoorState& state);
void store_user_record(DoorState& state);
void purge_idle_users();
// The purge without its notice: records idle two days or more are marked
// and USERS is packed (also when none was marked).
void purge_idle_records();
// True while today's count (as mirrored) is below the limit (16-bit signed
// comparison).
bool daily_limit_allows(const DoorState& state);

// One request, counted where every node sees it. begin_counted_request
// locks the caller's record (making it when it has gone), reads today's
// count as stored and tests the limit; when it allows, the lock stays
// held while the request is made, and count_request (made) or
// end_uncounted_request (not made) ends the hold. Nothing that waits for
// the caller may run in between.
enum class RequestClaim {
  kAllowed,      // the record is held: make the request, then count it
  kOverLimit,    // today's stored count has reached the limit; nothing held
  kUnavailable,  // the record could not be locked or read; nothing held
};
RequestClaim begin_counted_request(DoorState& state);
// One request made: both counts go up by one in the record (held at the
// top of the 16-bit range), the record is written and released. Without a
// hold it finds and locks the record first; a record that has gone gets
// nothing.
void count_request(DoorState& state);
void end_uncounted_request();
