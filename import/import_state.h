// State of one run of the import utility and the FILES table access that
// the arrival scan and the past-due purge share.
#pragma once

#include <cstdint>
#include <string>

#include "common/paths_record.h"

struct ImportRun {
  PathsRecord paths;        // read once at start
  bool removed_any = false; // a record was marked for removal: pack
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

// Marks the current FILES record for removal and writes the mark to disk.
// Returns false when the engine refused (the record then stays).
bool remove_current_request();

// True when the current FILES record is already marked for removal (left
// so by an earlier run that ended before its pack): it is not handled again.
bool current_request_is_removed();

// Packs FILES, with the engine's exclusive-access setting on for the pack.
void pack_files_table();
