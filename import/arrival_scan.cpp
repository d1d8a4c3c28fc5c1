#include "import/arrival_scan.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/tables.h"
#include "import/arrival_copy.h"
#include "import/console.h"
#include "import/delivery.h"
#include "import/notice_trace.h"
#include "import/notify_hudson.h"
#include "import/request_text.h"
#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

constexpr const char* kListingFile = "FILES.BBS";

// The inbound entry that is the arrival of `name`: any entry but a
// directory whose whole name equals `name` ignoring ASCII case. A symbolic
// link counts, so that it is reported when its copy is refused. A listed
// entry is asked after itself (the listing may still hold an entry deleted
// since, by this run for an earlier request of the name or by another
// program); a name not listed costs nothing more.
bool find_arrival(const dos::Listing& inbound, std::string_view name, dos::ListedEntry* arrival) {
  for (dos::ListedEntry& entry : dos::listing_find(inbound, name)) {
    if (entry.kind == dos::EntryKind::kDirectory) continue;
    dos::FileIdentity still_there;
    if (!dos::entry_identity(dos::listing_directory(inbound) + entry.name, &still_there)) continue;
    *arrival = std::move(entry);
    return true;
  }
  return false;
}

// Reads the inbound directory for the scan; reported once when it cannot.
bool open_inbound(ImportRun* run) {
  const std::string& inbound_dir = run->paths.inbound_dir;
  if (!dos::is_directory(inbound_dir)) {
    import_console::print("\nInbound directory %s not found: no arrivals taken",
                          inbound_dir.c_str());
    return false;
  }
  if (!dos::open_listing(inbound_dir, &run->inbound)) {
    import_console::print("\nInbound directory %s cannot be read (%s): no "
                          "arrivals taken",
                          inbound_dir.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// The journal entries of a delivery whose copy is in place, one for each
// waiting request; only the first adds the FILES.BBS line, and none when
// the list holds the file already (a file requested again after it was
// delivered keeps its one line).
std::vector<DeliveryEntry> entries_for(ImportRun* run, const Arrival& arrival,
                                       const std::string& source,
                                       const dos::FileIdentity& identity, CopyStatus copied) {
  const std::string& name = arrival.requests.front().request.name;
  DeliveryEntry shared;
  if (copied == CopyStatus::kCopied) shared.source = source;
  shared.source_identity = identity;
  shared.copy = run->paths.download_dir + name;
  shared.notice_mark = notice_mark(run->paths);
  std::vector<DeliveryEntry> entries;
  for (const WaitingRequest& waiting : arrival.requests) {
    DeliveryEntry entry = shared;
    entry.recno = waiting.recno;
    entry.record = waiting.record;
    entry.name = waiting.request.name;
    entry.description = waiting.request.desc;
    entry.caller = display_name(waiting.request.user);
    entry.listing_size = kAddsNoListingLine;
    entries.push_back(std::move(entry));
  }
  if (!download_list_holds(run, name)) {
    dos::FileIdentity listing;
    entries.front().listing_size =
        dos::entry_identity(run->paths.download_dir + kListingFile, &listing) ? listing.size : 0;
  }
  return entries;
}

}  // namespace

// One copy, one journal frame naming every request, then the steps of
// delivery.h for each.
RequestOutcome deliver_arrival(ImportRun* run, const Arrival& arrival) {
  const PathsRecord& paths = run->paths;
  const RequestRecord& first = arrival.requests.front().request;
  print_arrival(first.name, display_name(first.user), true);

  std::string source = dos::listing_directory(run->inbound) + arrival.entry.name;
  std::string reason;
  dos::FileIdentity identity;
  CopyStatus copied =
      copy_arrived_file(source, paths.download_dir, first.name, &identity, &reason);
  if (copied == CopyStatus::kFailed) {
    std::string shown = paths.inbound_dir + arrival.entry.name;
    std::string target = paths.download_dir + first.name;
    import_console::print("\nUnable to copy %s To %s", shown.c_str(), target.c_str());
    import_console::print("\n(%s)", reason.c_str());
    return RequestOutcome::kCopyFailed;
  }
  std::vector<DeliveryEntry> entries = entries_for(run, arrival, source, identity, copied);
  if (!append_delivery_entries(run->journal, entries)) {
    // Without its entries a stopped run could not be finished exactly: the
    // file stays inbound with its records, and the copy only replaces
    // itself next time.
    import_console::print("\nUnable to note the delivery of %s in FREQIMP.JNL (%s): it waits "
                          "for the next run",
                          first.name.c_str(), std::strerror(errno));
    return RequestOutcome::kCopyFailed;
  }
  note_listed(run, first.name);
  switch (finish_new_delivery(run, entries)) {
    case DeliveryOutcome::kDone: return RequestOutcome::kDelivered;
    case DeliveryOutcome::kRecordKept: return RequestOutcome::kRecordKept;
    case DeliveryOutcome::kStopRun: return RequestOutcome::kStopRun;
  }
  return RequestOutcome::kDelivered;
}

namespace {

// The arrival the current record waits for, found in `arrivals` (or added
// to it): records of one arrived file meet under its name on disk.
void note_waiting_request(ImportRun* run, std::vector<Arrival>* arrivals,
                          std::unordered_map<std::string, size_t>* by_entry) {
  std::string_view name = current_request_name();
  // Wildcards, separators, drive colons and dot names never count and never
  // reach a path; such records go with the past-due purge.
  if (!is_requestable_name(name)) return;
  dos::ListedEntry found;
  if (!find_arrival(run->inbound, name, &found)) return;
  WaitingRequest waiting;
  waiting.request = read_current_request();
  if (dos::equal_ignore_case(waiting.request.name, kListingFile)) {
    // The copy would replace the list of everything delivered so far.
    import_console::print("\nRequested File %s Is Not Taken: It Would Replace %s%s",
                          waiting.request.name.c_str(), run->paths.download_dir.c_str(),
                          kListingFile);
    return;
  }
  xbase::Table* table = files_table.opened.table;
  waiting.recno = xbase::table_record_number(table);
  waiting.record = std::string(xbase::record_bytes(table));
  auto [at, added] = by_entry->try_emplace(found.name, arrivals->size());
  if (added) arrivals->push_back(Arrival{std::move(found), {}});
  (*arrivals)[at->second].requests.push_back(std::move(waiting));
}

}  // namespace

std::vector<Arrival> find_waiting_arrivals(ImportRun* run) {
  xbase::Table* table = files_table.opened.table;
  std::vector<Arrival> arrivals;
  std::unordered_map<std::string, size_t> by_entry;
  xbase::table_select_tag(table, files_table.f_name_tag);
  for (int at = xbase::table_go_first(table); at == 0; at = xbase::table_skip(table)) {
    if (current_request_is_removed()) {
      run->removed_any = true;  // left marked by a run that did not pack
      continue;
    }
    note_waiting_request(run, &arrivals, &by_entry);
  }
  return arrivals;
}

ScanStatus scan_arrivals(ImportRun* run) {
  xbase::Table* table = files_table.opened.table;
  // A Hudson notice a killed run began is made whole first: the deliveries
  // it belongs to look for it in the base before writing it again.
  finish_begun_hudson_notice();
  if (finish_interrupted_deliveries(run) == DeliveryOutcome::kStopRun) return ScanStatus::kStopRun;
  int32_t count = xbase::table_record_count(table);
  import_console::print("\nRecord Count Is : %d", int(count));
  if (count >= 1 && open_inbound(run)) {
    if (dos::is_directory(run->paths.download_dir)) {
      remove_stale_copies(run->paths.download_dir);
    }
    // Every record is seen before the first delivery, so that one arrived
    // file serves every request waiting for it, in F_NAME order of the
    // first of them.
    for (const Arrival& arrival : find_waiting_arrivals(run))
      if (deliver_arrival(run, arrival) == RequestOutcome::kStopRun) return ScanStatus::kStopRun;
  }
  settle_delivery_journal(run);
  if (run->removed_any) {
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
  return ScanStatus::kDone;
}
