// The arrival scan: every request record in F_NAME order, matched against
// the files that have arrived in the inbound directory.
#pragma once

#include "import/import_state.h"

enum class ScanStatus {
  kDone,
  kStopRun,  // a stored message could not be written: the run ends with 1
};

enum class RequestOutcome {
  kNotArrived,   // nothing of that name (or no usable name, or the name of
                 // the download list FILES.BBS, which is never replaced);
                 // record kept
  kDelivered,    // copied, listed, notified, record marked for removal
  kRecordKept,   // delivered, but the engine refused the record's removal:
                 // reported, and removed by the next run
  kCopyFailed,   // reported; inbound file and record kept for a later run
  kStopRun,      // delivered, but the stored notice failed: end the run
};

// Handles the current FILES record: looks its name up in the inbound
// listing and, when its file has arrived, delivers it in the order that
// delivery_journal.h gives, so that a run killed at any instant and the
// runs after it deliver it exactly once: one copy, one FILES.BBS line, one
// notice, the record removed.
RequestOutcome process_request(ImportRun* run);

// Finishes the deliveries an earlier run left unfinished, prints the
// record count, handles every record not yet marked, and packs the table
// when a record was marked for removal.
ScanStatus scan_arrivals(ImportRun* run);
