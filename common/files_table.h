// FILES, the hand-off from the door to the import utility: which names may
// be requested, the request record, and every operation on the table. The
// door appends (and withdraws a request whose message could not be
// written); the import utility walks the records in F_NAME order, removes
// the delivered and the past-due ones and packs.
//
// A record is named by its place (record number and bytes), never as "the
// current record": the engine's position is this module's cache. Every
// operation works on the process-wide instance that open_files_table
// (common/tables.h) opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/tables.h"

// True when `name` may go into a request: a plain file name (no path
// separator, drive colon or NUL, not dots only) without wildcards, so it
// can name nothing but one file in the remote system's and our inbound
// directory. The door takes no other name; the import utility never counts
// another as arrived, and it never reaches a path.
bool is_requestable_name(std::string_view name);

// The three character fields of a request record, each copied whole up to
// its first NUL and stripped of trailing white space, and F_DATE read as a
// 16-bit integer.
struct RequestRecord {
  std::string name;  // F_NAME
  std::string desc;  // F_DESC
  std::string user;  // F_USER
  int16_t date = 0;  // F_DATE, day number
  // F_DATE holds something other than blanks or a whole number (a damaged
  // record); `date` is then what the engine reads from it, as for a blank
  // field usually 0, and `date_text` the trimmed field.
  bool date_unreadable = false;
  std::string date_text;
};

// Where a live record stood and what it held: its record number and its
// bytes as the file holds them (deletion flag blank). Two live records
// with the same bytes are the same request twice.
struct RequestPlace {
  int32_t recno = 0;
  std::string bytes;
};

// Appends one record for a generated request (F_NAME, F_DESC, F_USER cut
// to their widths; F_DATE today's day_number) and flushes the table.
// Returns 0, or the engine's code when the record is not on disk (a
// refused lock, say): the door then makes no request for it. `added`, when
// given, receives the new record's place.
int add_request_record(std::string_view file_name, std::string_view list_line,
                       std::string_view user_name, RequestPlace* added = nullptr);

// Marks the record at `place` removed and flushes it: the door takes back
// a request it could not complete. Returns 0; kEnd when that number no
// longer holds those bytes (nothing is marked); or the engine's code.
int withdraw_request_record(const RequestPlace& place);

// One record as a walk visits it; valid only during the visit.
class RequestRow {
 public:
  // F_NAME as RequestRecord gives it, without copying: valid for the visit.
  std::string_view name() const;
  // F_DATE as a 16-bit day number, and whether the field holds something
  // other than blanks or a whole number.
  int16_t date() const;
  bool date_unreadable() const;
  // Marked for removal (left so by a run that ended before its pack).
  bool is_removed() const;
  // The whole record as the file holds it.
  std::string_view bytes() const;
  RequestRecord read() const;
  RequestPlace place() const;
};

// Visits every record, marked ones included, in F_NAME order (the tag as
// it stood when the walk began; see the engine's scans). The visit may
// remove the row it visits (remove_request_record with its place). Returns
// 0 after the last record, or the engine's code of a walk broken off.
int walk_requests_by_name(const std::function<void(const RequestRow&)>& visit);

// Records in the table, marked ones included.
int32_t request_record_count();

// Finds the live record of `place`: at its record number while that still
// holds its bytes; else, with `by_bytes` (a place carried over a pack), the
// first live record holding those bytes, in record-number order. True with
// its place now in `found`; false when there is none.
bool find_request_record(const RequestPlace& place, bool by_bytes, RequestPlace* found);

// Marks the record at `place` removed and writes the mark to disk. Returns
// 0; kEnd when that number no longer holds those bytes; or the engine's
// code when it refused (the record then stays live on disk).
int remove_request_record(const RequestPlace& place);

// Removes every marked record and rebuilds the index. Returns 0 or the
// engine's code (the marked records then stay for the next pack).
int pack_request_records();
