#include "import/arrival_scan.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/tables.h"
#include "import/arrival_copy.h"
#include "import/console.h"
#include "import/delivery.h"
#include "import/notice_trace.h"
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

// The journal entry of a delivery whose copy is in place.
DeliveryEntry entry_for(const ImportRun& run, const RequestRecord& request,
                        const std::string& caller, const std::string& source,
                        const dos::FileIdentity& identity, CopyStatus copied) {
  xbase::Table* table = files_table.opened.table;
  DeliveryEntry entry;
  entry.recno = xbase::table_record_number(table);
  entry.record = std::string(xbase::record_bytes(table));
  entry.name = request.name;
  entry.description = request.desc;
  entry.caller = caller;
  if (copied == CopyStatus::kCopied) entry.source = source;
  entry.source_identity = identity;
  entry.copy = run.paths.download_dir + request.name;
  dos::FileIdentity listing;
  entry.listing_size = dos::entry_identity(run.paths.download_dir + kListingFile, &listing)
                           ? listing.size
                           : 0;
  entry.notice_mark = notice_mark(run.paths);
  return entry;
}

RequestOutcome deliver(ImportRun* run, const RequestRecord& request,
                       const dos::ListedEntry& arrival) {
  const PathsRecord& paths = run->paths;
  std::string caller = display_name(request.user);
  import_console::set_text_attribute(import_console::kLightCyan);
  import_console::print("\nRequested File %-12.12s Has Arrived For %s",
                        request.name.c_str(), caller.c_str());
  import_console::print("\nWriting Message to %s In Message Base", caller.c_str());

  std::string source = dos::listing_directory(run->inbound) + arrival.name;
  std::string reason;
  dos::FileIdentity identity;
  CopyStatus copied =
      copy_arrived_file(source, paths.download_dir, request.name, &identity, &reason);
  if (copied == CopyStatus::kFailed) {
    std::string shown = paths.inbound_dir + arrival.name;
    std::string target = paths.download_dir + request.name;
    import_console::print("\nUnable to copy %s To %s", shown.c_str(), target.c_str());
    import_console::print("\n(%s)", reason.c_str());
    return RequestOutcome::kCopyFailed;
  }
  DeliveryEntry entry = entry_for(*run, request, caller, source, identity, copied);
  if (!append_delivery_entry(run->journal, entry)) {
    // Without its entry a stopped run could not be finished exactly: the
    // file stays inbound with its record, and the copy only replaces itself
    // next time.
    import_console::print("\nUnable to note the delivery of %s in FREQIMP.JNL (%s): it waits "
                          "for the next run",
                          request.name.c_str(), std::strerror(errno));
    return RequestOutcome::kCopyFailed;
  }
  switch (finish_delivery(run, entry, false)) {
    case DeliveryOutcome::kDone: return RequestOutcome::kDelivered;
    case DeliveryOutcome::kRecordKept: return RequestOutcome::kRecordKept;
    case DeliveryOutcome::kStopRun: return RequestOutcome::kStopRun;
  }
  return RequestOutcome::kDelivered;
}

}  // namespace

RequestOutcome process_request(ImportRun* run) {
  std::string_view name = current_request_name();
  // Wildcards, separators, drive colons and dot names never count and never
  // reach a path; such records go with the past-due purge.
  if (!is_requestable_name(name)) return RequestOutcome::kNotArrived;
  dos::ListedEntry arrival;
  if (!find_arrival(run->inbound, name, &arrival)) return RequestOutcome::kNotArrived;
  RequestRecord request = read_current_request();
  if (dos::equal_ignore_case(request.name, kListingFile)) {
    // The copy would replace the list of everything delivered so far.
    import_console::print("\nRequested File %s Is Not Taken: It Would Replace %s%s",
                          request.name.c_str(), run->paths.download_dir.c_str(), kListingFile);
    return RequestOutcome::kNotArrived;
  }
  return deliver(run, request, arrival);
}

ScanStatus scan_arrivals(ImportRun* run) {
  xbase::Table* table = files_table.opened.table;
  if (finish_interrupted_deliveries(run) == DeliveryOutcome::kStopRun) return ScanStatus::kStopRun;
  int32_t count = xbase::table_record_count(table);
  import_console::print("\nRecord Count Is : %d", int(count));
  if (count >= 1 && open_inbound(run)) {
    if (dos::is_directory(run->paths.download_dir)) {
      remove_stale_copies(run->paths.download_dir);
    }
    xbase::table_select_tag(table, files_table.f_name_tag);
    for (int at = xbase::table_go_first(table); at == 0;
         at = xbase::table_skip(table)) {
      if (current_request_is_removed()) {
        run->removed_any = true;  // left marked by a run that did not pack
        continue;
      }
      if (process_request(run) == RequestOutcome::kStopRun) return ScanStatus::kStopRun;
    }
  }
  settle_delivery_journal(run);
  if (run->removed_any) {
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
  return ScanStatus::kDone;
}
