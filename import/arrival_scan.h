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
  kCopyFailed,   // reported; inbound file and record kept for a later run
  kStopRun,      // delivered, but the stored notice failed: end the run
};

// Handles the current FILES record `request`.
//
// Order of the steps, so that a run killed at any instant and run again
// delivers every arrived file into the download directory exactly once and
// loses no record whose file was not delivered:
//   1. copy to a temporary name, check, sync, rename into place, sync the
//      directory (a kill leaves the inbound file and the record: redone);
//   2. append the FILES.BBS line;
//   3. write the notice;
//   4. delete the inbound copy (from here on the record no longer matches);
//   5. mark the record removed and flush it.
// A kill between 1 and 4 repeats the FILES.BBS line and the notice on the
// next run (the copy only replaces itself); a kill between 4 and 5 leaves a
// record that no longer matches and goes with the past-due purge. A notice
// is thus never missed, at the price of a rare duplicate.
RequestOutcome process_request(ImportRun* run, const RequestRecord& request);

// Prints the record count, handles every record not yet marked, and packs
// the table when a record was marked for removal.
ScanStatus scan_arrivals(ImportRun* run);
