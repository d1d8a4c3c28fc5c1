// The delivery journal, FREQIMP.JNL in the installation directory: what a
// run needs to finish a delivery that an earlier run began and did not end.
//
// One delivery, in this order:
//   1. copy the arrived file into the download directory (a whole copy on
//      disk under its name; the inbound file and the record stay);
//   2. append its entries here, one for each request waiting for the file,
//      in one frame, and sync them (each record, the inbound file's
//      identity, the length of FILES.BBS in the one entry that adds the
//      line, where the message base stood);
//   3. delete the inbound file (its directory is synced once, before the
//      journal is emptied);
//   4. append the FILES.BBS line, unless the file already holds it at the
//      length noted;
//   5. write the notice, one to each caller, unless the base holds it past
//      the mark noted;
//   6. mark each record removed and flush it.
// A run killed anywhere before 2 leaves the file inbound with its records:
// the next run delivers it anew. A run killed after 2 leaves entries with
// live records: the next run, before its scan, does what is left of 3 to
// 6, each step checked against the entry, so each happens once. An entry
// whose record is no longer live is done: the record number it names no
// longer holds the record's bytes, live. The journal is emptied once a
// run's deliveries are all done, before the table is packed; an entry kept
// longer (its record could not be removed) is written again as carried and
// finds its record by its bytes, as a pack may have moved it. (Two live
// records with the same bytes are the same request twice: removing either
// is the same.)
//
// One run at a time: the journal file is held locked for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

struct DeliveryEntry {
  int32_t recno = 0;          // of the record when the entry was written
  std::string record;         // its bytes then, deletion flag blank
  bool carried = false;       // kept across a pack: found by its bytes
  std::string name;           // F_NAME
  std::string description;    // F_DESC
  std::string caller;         // the display name the notice goes to
  std::string source;         // the inbound file (path text); "" when the
                              // download directory is the inbound one
  dos::FileIdentity source_identity;
  std::string copy;           // the delivered copy (path text)
  int64_t listing_size = -1;  // FILES.BBS length before the line (0 when
                              // there was no FILES.BBS), or
                              // kAddsNoListingLine; a delivery never writes
                              // the default -1, which would add the whole
                              // line without looking for a part of it
  int64_t notice_mark = 0;    // notice_mark() before the notice
};

// The listing_size of an entry that adds no FILES.BBS line: the list held
// the file already (a file requested again after its delivery), or another
// entry of its delivery adds the line.
constexpr int64_t kAddsNoListingLine = -2;

struct DeliveryJournal {
  dos::File file;
};

// Opens (creating) the journal and takes the run's lock on it, waiting for
// another run to end. False with errno when it cannot be opened.
bool open_delivery_journal(DeliveryJournal* journal);

// Every whole entry in the journal, in the order written; a torn last entry
// (a run killed while writing it, before its delivery began) is left out.
std::vector<DeliveryEntry> read_delivery_entries(const DeliveryJournal& journal);

// Appends `entry` and syncs it. False when it is not on disk.
bool append_delivery_entry(const DeliveryJournal& journal, const DeliveryEntry& entry);

// Appends the entries of one delivery (one file to every request waiting
// for it) as one frame and syncs it: a run killed while writing it leaves
// all of them or none, never a part of the requests. False when it is not
// on disk (also when the frame would pass the journal's 64 MiB limit).
bool append_delivery_entries(const DeliveryJournal& journal,
                             const std::vector<DeliveryEntry>& entries);

// Called when a run's deliveries are done, before the table is packed:
// empties the journal when nothing is `pending`; otherwise appends the
// pending entries again marked as carried (a pack may move their records),
// the entries before them being done or read as done.
bool finish_delivery_journal(const DeliveryJournal& journal,
                             const std::vector<DeliveryEntry>& pending);

void close_delivery_journal(DeliveryJournal* journal);
