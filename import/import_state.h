// State of one run of the import utility, and the FILES reports that the
// arrival scan, the delivery and the past-due purge share.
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

// Says on its own line that the record of the request for `name` could
// not be removed, with the engine's reason `code`.
void report_removal_refused(std::string_view name, int code);

// Packs FILES; a refusal is reported on its own line (the marked records
// are no requests any more, and the next run packs them).
void pack_files_table();
