// The steps of a delivery after its journal entry is on disk (see
// delivery_journal.h), shared by the arrival scan and by a run finishing
// the deliveries an earlier run left unfinished.
#pragma once

#include <string_view>
#include <vector>

#include "import/delivery_journal.h"
#include "import/import_state.h"

enum class DeliveryOutcome {
  kDone,        // inbound file gone, listed, notified, record removed
  kRecordKept,  // all but the record's removal, which the engine refused
  kStopRun,     // the stored notice could not be written: the run ends (1)
};

// Which notice a request's delivery writes.
enum class NoticeRule {
  kWrite,             // the first request of its caller in a new delivery
  kWriteUnlessThere,  // finishing: only when the base does not hold it
  kNone,              // the caller asked twice: one notice is enough
};

// Steps 3 to 6 for `entry`, whose record is the current FILES record. Each
// step is checked first, as a run that was stopped may have done it: the
// inbound file is deleted only while it is the file copied, the FILES.BBS
// line appended only when not there (and only by the entry that adds it),
// the notice written as `notice` says.
DeliveryOutcome finish_delivery(ImportRun* run, const DeliveryEntry& entry, NoticeRule notice);

// Steps 3 to 6 for the entries of one new delivery, whose frame is in the
// journal: each request's record found again and removed, one notice to
// each caller, the arrival lines shown for each request after the first
// (the first one's were shown before the copy). The outcome is kStopRun at
// once when a stored notice fails, else kRecordKept when a record stayed.
DeliveryOutcome finish_new_delivery(ImportRun* run, const std::vector<DeliveryEntry>& entries);

// The two progress lines of an arrival for `caller`; the second ("Writing
// Message to") only when a notice goes to the caller.
void print_arrival(std::string_view name, std::string_view caller, bool writing);

// True when FILES.BBS in the download directory holds a line for the file
// `name` already: a line whose first word is the name, ignoring ASCII case
// (a list line begins with its file's name). Read once a run.
bool download_list_holds(ImportRun* run, std::string_view name);

// Notes that FILES.BBS now holds a line for `name`.
void note_listed(ImportRun* run, std::string_view name);

// Before the arrival scan: finishes every delivery of the journal whose
// record is still live, and empties the journal when all are done.
// kStopRun as for finish_delivery.
DeliveryOutcome finish_interrupted_deliveries(ImportRun* run);

// After the arrival scan, before the pack: the journal keeps only the
// deliveries whose record is still to be removed.
void settle_delivery_journal(ImportRun* run);
