// One delivery, steps 1 to 6 of delivery_journal.h: an arrived file
// copied to the download directory, its journal frame, the inbound file
// deleted, the FILES.BBS line, the notices, the FILES records removed; and
// a run finishing the deliveries an earlier run left unfinished. Every
// FILES record is named by its place (common/files_table.h).
#pragma once

#include <string_view>
#include <vector>

#include "common/files_table.h"
#include "import/delivery_journal.h"
#include "import/import_state.h"
#include "platform/dos/dos.h"

enum class DeliveryOutcome {
  kDone,        // copied, inbound file gone, listed, notified, records removed
  kRecordKept,  // all but a record's removal, which the engine refused:
                // reported, and removed by the next run
  kCopyFailed,  // reported; inbound file and records kept for a later run
  kStopRun,     // the stored notice could not be written: the run ends (1)
};

// A live request record whose file has arrived, as the scan read it.
struct WaitingRequest {
  RequestPlace place;  // to find it again for its removal
  RequestRecord request;
};

// A file in the inbound directory and every request waiting for it, in
// F_NAME order (names equal ignoring case meet in one).
struct Arrival {
  dos::ListedEntry entry;
  std::vector<WaitingRequest> requests;  // never empty
};

// Delivers `arrival` to every request waiting for it, in the order that
// delivery_journal.h gives, so that a run killed at any instant and the
// runs after it deliver it exactly once: one copy, one FILES.BBS line (none
// when the download list holds the file already), one notice to each
// caller who asked, every record removed. The outcome is kCopyFailed when
// nothing was delivered, else the first of kStopRun, kRecordKept that
// happened, else kDone.
DeliveryOutcome deliver_arrival(ImportRun* run, const Arrival& arrival);

// Before the arrival scan: makes a Hudson notice a killed run began whole,
// then finishes every delivery of the journal whose record is still live
// (steps 3 to 6, each checked first) and empties the journal when all are
// done. kStopRun when a stored notice could not be written.
DeliveryOutcome finish_interrupted_deliveries(ImportRun* run);

// After the arrival scan, before the pack: the journal keeps only the
// deliveries whose record is still to be removed.
void settle_delivery_journal(ImportRun* run);
