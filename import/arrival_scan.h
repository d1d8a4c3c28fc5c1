// The arrival scan: every request record in F_NAME order, matched against
// the files that have arrived in the inbound directory, and each arrived
// file with the requests waiting for it handed to its delivery
// (import/delivery.h).
#pragma once

#include <vector>

#include "import/delivery.h"
#include "import/import_state.h"

enum class ScanStatus {
  kDone,
  kStopRun,  // a stored message could not be written: the run ends with 1
};

// Reads every FILES record in F_NAME order and gathers the arrived files
// with the requests that wait for them, in the order of the first request
// of each. Sets run->removed_any for records left marked by an earlier run.
std::vector<Arrival> find_waiting_arrivals(ImportRun* run);

// Finishes the deliveries an earlier run left unfinished, prints the
// record count, delivers every arrived file to the records not yet marked
// that wait for it, and packs the table when a record was marked for
// removal.
ScanStatus scan_arrivals(ImportRun* run);
