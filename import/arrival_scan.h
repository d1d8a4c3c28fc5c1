// The arrival scan: every request record in F_NAME order, matched against
// the files that have arrived in the inbound directory.
#pragma once

#include <string>
#include <vector>

#include "import/import_state.h"
#include "platform/dos/dos.h"

enum class ScanStatus {
  kDone,
  kStopRun,  // a stored message could not be written: the run ends with 1
};

enum class RequestOutcome {
  kDelivered,    // copied, listed, notified, records marked for removal
  kRecordKept,   // delivered, but the engine refused a record's removal:
                 // reported, and removed by the next run
  kCopyFailed,   // reported; inbound file and records kept for a later run
  kStopRun,      // delivered, but the stored notice failed: end the run
};

// A live request record whose file has arrived, as the scan read it.
struct WaitingRequest {
  int32_t recno = 0;
  std::string record;  // its bytes, to find it again for its removal
  RequestRecord request;
};

// A file in the inbound directory and every request waiting for it, in
// F_NAME order (names equal ignoring case meet in one).
struct Arrival {
  dos::ListedEntry entry;
  std::vector<WaitingRequest> requests;  // never empty
};

// Reads every FILES record in F_NAME order and gathers the arrived files
// with the requests that wait for them, in the order of the first request
// of each. Sets run->removed_any for records left marked by an earlier run.
std::vector<Arrival> find_waiting_arrivals(ImportRun* run);

// Delivers `arrival` to every request waiting for it, in the order that
// delivery_journal.h gives, so that a run killed at any instant and the
// runs after it deliver it exactly once: one copy, one FILES.BBS line (none
// when the download list holds the file already), one notice to each
// caller who asked, every record removed. The outcome is the first of
// kStopRun, kRecordKept that happened, else kDelivered.
RequestOutcome deliver_arrival(ImportRun* run, const Arrival& arrival);

// Finishes the deliveries an earlier run left unfinished, prints the
// record count, handles every record not yet marked, and packs the table
// when a record was marked for removal.
ScanStatus scan_arrivals(ImportRun* run);
