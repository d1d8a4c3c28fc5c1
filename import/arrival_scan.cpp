#include "import/arrival_scan.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/files_table.h"
#include "import/arrival_copy.h"
#include "import/console.h"
#include "platform/dos/dos.h"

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

// The arrival the record `row` waits for, found in `arrivals` (or added
// to it): records of one arrived file meet under its name on disk.
void note_waiting_request(ImportRun* run, const RequestRow& row, std::vector<Arrival>* arrivals,
                          std::unordered_map<std::string, size_t>* by_entry) {
  std::string_view name = row.name();
  // Wildcards, separators, drive colons and dot names never count and never
  // reach a path; such records go with the past-due purge.
  if (!is_requestable_name(name)) return;
  dos::ListedEntry found;
  if (!find_arrival(run->inbound, name, &found)) return;
  WaitingRequest waiting;
  waiting.request = row.read();
  if (dos::equal_ignore_case(waiting.request.name, kListingFile)) {
    // The copy would replace the list of everything delivered so far.
    import_console::print("\nRequested File %s Is Not Taken: It Would Replace %s%s",
                          waiting.request.name.c_str(), run->paths.download_dir.c_str(),
                          kListingFile);
    return;
  }
  waiting.place = row.place();
  auto [at, added] = by_entry->try_emplace(found.name, arrivals->size());
  if (added) arrivals->push_back(Arrival{std::move(found), {}});
  (*arrivals)[at->second].requests.push_back(std::move(waiting));
}

}  // namespace

std::vector<Arrival> find_waiting_arrivals(ImportRun* run) {
  std::vector<Arrival> arrivals;
  std::unordered_map<std::string, size_t> by_entry;
  walk_requests_by_name([&](const RequestRow& row) {
    if (row.is_removed()) {
      run->removed_any = true;  // left marked by a run that did not pack
      return;
    }
    note_waiting_request(run, row, &arrivals, &by_entry);
  });
  return arrivals;
}

ScanStatus scan_arrivals(ImportRun* run) {
  if (finish_interrupted_deliveries(run) == DeliveryOutcome::kStopRun) return ScanStatus::kStopRun;
  int32_t count = request_record_count();
  import_console::print("\nRecord Count Is : %d", int(count));
  if (count >= 1 && open_inbound(run)) {
    if (dos::is_directory(run->paths.download_dir)) {
      remove_stale_copies(run->paths.download_dir);
    }
    // Every record is seen before the first delivery, so that one arrived
    // file serves every request waiting for it, in F_NAME order of the
    // first of them.
    for (const Arrival& arrival : find_waiting_arrivals(run))
      if (deliver_arrival(run, arrival) == DeliveryOutcome::kStopRun) return ScanStatus::kStopRun;
  }
  settle_delivery_journal(run);
  if (run->removed_any) {
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
  return ScanStatus::kDone;
}
