#include "import/delivery.h"

#include <string>

#include "common/tables.h"
#include "import/arrival_notice.h"
#include "import/console.h"
#include "import/notice_trace.h"
#include "import/request_text.h"
#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

constexpr const char* kListingFile = "FILES.BBS";

// Deletes the inbound file while it is the file that was copied, and the
// copy is there: a file that arrived under the name since is a new arrival.
// True when it deleted it.
bool remove_inbound(const DeliveryEntry& entry) {
  dos::FileIdentity now, copy;
  if (entry.source.empty() || !dos::entry_identity(entry.source, &now) ||
      !(now == entry.source_identity))
    return false;
  if (!dos::entry_identity(entry.copy, &copy) || copy.size != now.size) return false;
  return dos::remove_file(entry.source);
}

// Appends the listing line unless FILES.BBS already holds it (or a first
// part of it, which is then completed) at the length noted before it.
// Skipped without a message when the file cannot be opened.
void append_listing_once(const std::string& download_dir, const DeliveryEntry& entry) {
  dos::File file;
  if (!dos::open_file(download_dir + kListingFile, dos::OpenMode::kReadWriteCreate,
                      dos::Share::kNoFlock, &file))
    return;
  std::string line = files_bbs_line(entry.description);
  int64_t size = dos::file_size(file);
  size_t done = 0;
  if (entry.listing_size >= 0 && size > entry.listing_size) {
    std::string there(std::min<int64_t>(size - entry.listing_size, int64_t(line.size())), '\0');
    if (dos::read_at(file, there.data(), there.size(), entry.listing_size) == ssize_t(there.size()) &&
        line.compare(0, there.size(), there) == 0 &&
        (there.size() == line.size() || entry.listing_size + int64_t(there.size()) == size))
      done = there.size();
  }
  if (done < line.size() && size >= 0)
    dos::write_at(file, line.data() + done, line.size() - done, size);
  dos::close_file(&file);
}

// Makes the record of `entry` the current one: at its record number while
// that still holds its bytes live, else (an entry carried over a pack) the
// first live record with those bytes. False when there is none: done.
bool go_to_record(const DeliveryEntry& entry) {
  xbase::Table* table = files_table.opened.table;
  if (xbase::table_go_to(table, entry.recno) == 0 && xbase::record_bytes(table) == entry.record)
    return true;
  if (!entry.carried) return false;
  xbase::table_select_tag(table, nullptr);
  for (int at = xbase::table_go_first(table); at == 0; at = xbase::table_skip(table))
    if (xbase::record_bytes(table) == entry.record) return true;
  return false;
}

}  // namespace

DeliveryOutcome finish_delivery(ImportRun* run, const DeliveryEntry& entry, bool finishing) {
  remove_inbound(entry);
  append_listing_once(run->paths.download_dir, entry);
  if (!finishing ||
      !notice_written_since(run->paths, entry.notice_mark, entry.caller, entry.name)) {
    NoticeStatus noticed =
        send_arrival_notice(run->paths, entry.caller, entry.name, entry.description);
    if (noticed == NoticeStatus::kStoredMessageFailed) return DeliveryOutcome::kStopRun;
  }
  if (int rc = remove_current_request()) {
    report_removal_refused(entry.name, rc);
    run->pending.push_back(entry);
    run->pending_records.insert(entry.record);
    return DeliveryOutcome::kRecordKept;
  }
  import_console::print("\nRemoving %s From Data File", entry.name.c_str());
  run->removed_any = true;
  return DeliveryOutcome::kDone;
}

DeliveryOutcome finish_interrupted_deliveries(ImportRun* run) {
  std::vector<DeliveryEntry> entries = read_delivery_entries(run->journal);
  for (const DeliveryEntry& entry : entries) {
    // Also for a delivery whose record is gone: after a crash of the
    // machine its inbound copy may be back.
    if (remove_inbound(entry)) dos::sync_directory_of(entry.source);
    if (!go_to_record(entry)) continue;
    import_console::set_text_attribute(import_console::kLightCyan);
    import_console::print("\nFinishing The Delivery Of %s For %s Begun By An Earlier Run",
                          entry.name.c_str(), entry.caller.c_str());
    if (finish_delivery(run, entry, true) == DeliveryOutcome::kStopRun)
      return DeliveryOutcome::kStopRun;
  }
  // Entries whose record is still to be removed stay as they are, for the
  // scan's settling to carry.
  if (!entries.empty() && run->pending.empty()) settle_delivery_journal(run);
  return DeliveryOutcome::kDone;
}

void settle_delivery_journal(ImportRun* run) {
  // The deletions of the inbound copies reach the disk before the entries
  // that would finish them go: after a crash of the machine an inbound
  // copy cannot come back with its record removed and its entry gone.
  if (run->inbound) dos::sync_directory_of(dos::listing_directory(run->inbound) + ".");
  finish_delivery_journal(run->journal, run->pending);
}
