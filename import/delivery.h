// The steps of a delivery after its journal entry is on disk (see
// delivery_journal.h), shared by the arrival scan and by a run finishing
// the deliveries an earlier run left unfinished.
#pragma once

#include "import/delivery_journal.h"
#include "import/import_state.h"

enum class DeliveryOutcome {
  kDone,        // inbound file gone, listed, notified, record removed
  kRecordKept,  // all but the record's removal, which the engine refused
  kStopRun,     // the stored notice could not be written: the run ends (1)
};

// Steps 3 to 6 for `entry`, whose record is the current FILES record.
// `finishing`: the steps may have been done before, by a run that was
// stopped; each is then checked first (the inbound file deleted only while
// it is the file copied, the FILES.BBS line appended only when not there,
// the notice written only when the base does not hold it).
DeliveryOutcome finish_delivery(ImportRun* run, const DeliveryEntry& entry, bool finishing);

// Before the arrival scan: finishes every delivery of the journal whose
// record is still live, and empties the journal when all are done.
// kStopRun as for finish_delivery.
DeliveryOutcome finish_interrupted_deliveries(ImportRun* run);

// After the arrival scan, before the pack: the journal keeps only the
// deliveries whose record is still to be removed.
void settle_delivery_journal(ImportRun* run);
