#include "import/delivery.h"

#include <string>
#include <string_view>
#include <unordered_set>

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
  if (entry.listing_size == kAddsNoListingLine) return;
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

// The first word of each line of `list` that begins with one, in upper
// case: the names the list holds.
void read_listed_names(std::string_view list, std::unordered_set<std::string>* names) {
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    size_t word = line.find_first_of(" \t\r\v\f");
    if (word != 0 && !line.empty()) names->insert(dos::ascii_upper(line.substr(0, word)));
  }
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

void print_arrival(std::string_view name, std::string_view caller, bool writing) {
  import_console::set_text_attribute(import_console::kLightCyan);
  import_console::print("\nRequested File %-12.12s Has Arrived For %.*s",
                        std::string(name).c_str(), int(caller.size()), caller.data());
  if (writing)
    import_console::print("\nWriting Message to %.*s In Message Base", int(caller.size()),
                          caller.data());
}

bool download_list_holds(ImportRun* run, std::string_view name) {
  if (!run->listed_names_read) {
    run->listed_names_read = true;
    std::string list;
    if (dos::read_whole_file(run->paths.download_dir + kListingFile, dos::OpenMode::kReadFile,
                            dos::Share::kNoFlock, &list))
      read_listed_names(list, &run->listed_names);
  }
  return run->listed_names.count(dos::ascii_upper(name)) != 0;
}

void note_listed(ImportRun* run, std::string_view name) {
  if (run->listed_names_read) run->listed_names.insert(dos::ascii_upper(name));
}

DeliveryOutcome finish_delivery(ImportRun* run, const DeliveryEntry& entry, NoticeRule notice) {
  remove_inbound(entry);
  append_listing_once(run->paths.download_dir, entry);
  if (notice == NoticeRule::kWrite ||
      (notice == NoticeRule::kWriteUnlessThere &&
       !notice_written_since(run->paths, entry.notice_mark, entry.caller, entry.name))) {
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

DeliveryOutcome finish_new_delivery(ImportRun* run, const std::vector<DeliveryEntry>& entries) {
  std::unordered_set<std::string> noticed;  // callers, by the name shown
  DeliveryOutcome outcome = DeliveryOutcome::kDone;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DeliveryEntry& entry = entries[i];
    bool first_of_caller = noticed.insert(entry.caller).second;
    if (i > 0) print_arrival(entry.name, entry.caller, first_of_caller);
    // Nobody else removes or moves a record while this run holds the
    // journal; a record not found again is left alone.
    if (!go_to_record(entry)) continue;
    switch (finish_delivery(run, entry, first_of_caller ? NoticeRule::kWrite : NoticeRule::kNone)) {
      case DeliveryOutcome::kStopRun: return DeliveryOutcome::kStopRun;
      case DeliveryOutcome::kRecordKept: outcome = DeliveryOutcome::kRecordKept; break;
      case DeliveryOutcome::kDone: break;
    }
  }
  return outcome;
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
    if (finish_delivery(run, entry, NoticeRule::kWriteUnlessThere) == DeliveryOutcome::kStopRun)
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
