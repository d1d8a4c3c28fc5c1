// State of one run of the import utility and the FILES table access that
// the arrival scan and the past-due purge share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/paths_record.h"
#include "import/delivery_journal.h"
#include "platform/dos/dos.h"

struct ImportRun {
  PathsRecord paths;        // read once at start
  bool removed_any = false; // a record was marked for removal: pack
  dos::Listing inbound;     // the inbound directory, read once for the scan
  DeliveryJournal journal;  // held for the whole run
  // Deliveries whose record could not be removed; their records are left
  // alone by the purge (their file went to the caller) and the next run
  // removes them.
  std::vector<DeliveryEntry> pending;
  std::unordered_set<std::string> pending_records;  // their record bytes
  // Names FILES.BBS holds a line for, in upper case; read at the first
  // delivery of the run.
  std::unordered_set<std::string> listed_names;
  bool listed_names_read = false;
};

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

// Reads the current record of the FILES table.
RequestRecord read_current_request();

// F_NAME of the current record as read_current_request gives it, without
// copying it: valid until the table moves.
std::string_view current_request_name();

// F_DATE of the current record as a 16-bit day number, and whether the
// field holds something other than blanks or a whole number.
int16_t current_request_date();
bool current_request_date_unreadable();

// Marks the current FILES record for removal and writes the mark to disk.
// Returns 0, or the engine's error code when it refused (the record then
// stays live on disk).
int remove_current_request();

// Says on its own line that the current record named `name` could not be
// removed, with the engine's reason `code`.
void report_removal_refused(std::string_view name, int code);

// True when the current FILES record is already marked for removal (left
// so by an earlier run that ended before its pack): it is not handled again.
bool current_request_is_removed();

// Packs FILES, with the engine's exclusive-access setting on for the pack.
void pack_files_table();
