#include "import/delivery.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "import/arrival_copy.h"
#include "import/arrival_notice.h"
#include "import/console.h"
#include "import/notice_trace.h"
#include "import/notify_hudson.h"
#include "import/request_text.h"

namespace {

constexpr const char* kListingFile = "FILES.BBS";

// Which notice a request's delivery writes.
enum class NoticeRule {
  kWrite,             // the first request of its caller in a new delivery
  kWriteUnlessThere,  // finishing: only when the base does not hold it
  kNone,              // the caller asked twice: one notice is enough
};

// ------------------------------------------------ steps 1 and 2

// The two progress lines of an arrival for `caller`; the second ("Writing
// Message to") only when a notice goes to the caller.
void print_arrival(std::string_view name, std::string_view caller, bool writing) {
  import_console::set_text_attribute(import_console::kLightCyan);
  import_console::print("\nRequested File %-12.12s Has Arrived For %.*s",
                        std::string(name).c_str(), int(caller.size()), caller.data());
  if (writing)
    import_console::print("\nWriting Message to %.*s In Message Base", int(caller.size()),
                          caller.data());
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

// True when FILES.BBS in the download directory holds a line for the file
// `name` already: a line whose first word is the name, ignoring ASCII case
// (a list line begins with its file's name). Read once a run.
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

// Notes that FILES.BBS now holds a line for `name`.
void note_listed(ImportRun* run, std::string_view name) {
  if (run->listed_names_read) run->listed_names.insert(dos::ascii_upper(name));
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
    entry.recno = waiting.place.recno;
    entry.record = waiting.place.bytes;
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

// ------------------------------------------------ steps 3 to 6

// Step 3: deletes the inbound file while it is the file that was copied, and the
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

// Step 4: appends the listing line unless FILES.BBS already holds it (or a first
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

// Step 5: the caller's notice, as `notice` says. This is the delivery's
// one call into the notice bases. False when a stored notice could not be
// written.
bool notify_caller(const ImportRun& run, const DeliveryEntry& entry, NoticeRule notice) {
  if (notice == NoticeRule::kNone) return true;
  if (notice == NoticeRule::kWriteUnlessThere &&
      notice_written_since(run.paths, entry.notice_mark, entry.caller, entry.name))
    return true;
  NoticeStatus noticed =
      send_arrival_notice(run.paths, entry.caller, entry.name, entry.description);
  return noticed != NoticeStatus::kStoredMessageFailed;
}

// Step 6: the record at `record` marked removed on disk; a refusal is
// reported and the entry kept for the next run.
DeliveryOutcome remove_delivered_record(ImportRun* run, const DeliveryEntry& entry,
                                        const RequestPlace& record) {
  if (int rc = remove_request_record(record)) {
    report_removal_refused(entry.name, rc);
    run->pending.push_back(entry);
    run->pending_records.insert(entry.record);
    return DeliveryOutcome::kRecordKept;
  }
  import_console::print("\nRemoving %s From Data File", entry.name.c_str());
  run->removed_any = true;
  return DeliveryOutcome::kDone;
}

// Steps 3 to 6 for `entry`, whose live record is at `record`. Each step is
// checked first, as a run that was stopped may have done it: the inbound
// file is deleted only while it is the file copied, the FILES.BBS line
// appended only when not there (and only by the entry that adds it), the
// notice written as `notice` says.
DeliveryOutcome finish_delivery(ImportRun* run, const DeliveryEntry& entry,
                                const RequestPlace& record, NoticeRule notice) {
  remove_inbound(entry);
  append_listing_once(run->paths.download_dir, entry);
  if (!notify_caller(*run, entry, notice)) return DeliveryOutcome::kStopRun;
  return remove_delivered_record(run, entry, record);
}

// The live record of `entry`: at its record number while that still holds
// its bytes live, else (an entry carried over a pack) the first live record
// with those bytes. False when there is none: done.
bool find_record_of(const DeliveryEntry& entry, RequestPlace* record) {
  return find_request_record(RequestPlace{entry.recno, entry.record}, entry.carried, record);
}

// Steps 3 to 6 for the entries of one new delivery, whose frame is in the
// journal: each request's record found again and removed, one notice to
// each caller, the arrival lines shown for each request after the first
// (the first one's were shown before the copy). The outcome is kStopRun at
// once when a stored notice fails, else kRecordKept when a record stayed.
DeliveryOutcome finish_new_delivery(ImportRun* run, const std::vector<DeliveryEntry>& entries) {
  std::unordered_set<std::string> noticed;  // callers, by the name shown
  DeliveryOutcome outcome = DeliveryOutcome::kDone;
  for (size_t i = 0; i < entries.size(); ++i) {
    const DeliveryEntry& entry = entries[i];
    bool first_of_caller = noticed.insert(entry.caller).second;
    if (i > 0) print_arrival(entry.name, entry.caller, first_of_caller);
    // Nobody else removes or moves a record while this run holds the
    // journal; a record not found again is left alone.
    RequestPlace record;
    if (!find_record_of(entry, &record)) continue;
    NoticeRule notice = first_of_caller ? NoticeRule::kWrite : NoticeRule::kNone;
    switch (finish_delivery(run, entry, record, notice)) {
      case DeliveryOutcome::kStopRun: return DeliveryOutcome::kStopRun;
      case DeliveryOutcome::kRecordKept: outcome = DeliveryOutcome::kRecordKept; break;
      case DeliveryOutcome::kDone:
      case DeliveryOutcome::kCopyFailed: break;
    }
  }
  return outcome;
}

}  // namespace

// Step 1, one copy; step 2, one journal frame naming every request; then
// steps 3 to 6 for each request.
DeliveryOutcome deliver_arrival(ImportRun* run, const Arrival& arrival) {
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
    return DeliveryOutcome::kCopyFailed;
  }
  std::vector<DeliveryEntry> entries = entries_for(run, arrival, source, identity, copied);
  if (!append_delivery_entries(run->journal, entries)) {
    // Without its entries a stopped run could not be finished exactly: the
    // file stays inbound with its records, and the copy only replaces
    // itself next time.
    import_console::print("\nUnable to note the delivery of %s in FREQIMP.JNL (%s): it waits "
                          "for the next run",
                          first.name.c_str(), std::strerror(errno));
    return DeliveryOutcome::kCopyFailed;
  }
  note_listed(run, first.name);
  return finish_new_delivery(run, entries);
}

DeliveryOutcome finish_interrupted_deliveries(ImportRun* run) {
  // A Hudson notice a killed run began is made whole first: the deliveries
  // it belongs to look for it in the base before writing it again.
  finish_begun_hudson_notice();
  std::vector<DeliveryEntry> entries = read_delivery_entries(run->journal);
  // A delivery carried by several runs stands in the journal once for each,
  // with the record number and bytes it first had: it is finished once.
  // (Two requests may have equal bytes; their numbers differ.)
  std::unordered_set<std::string> finished;
  for (const DeliveryEntry& entry : entries) {
    if (!finished.insert(std::to_string(entry.recno) + ':' + entry.record).second) continue;
    // Also for a delivery whose record is gone: after a crash of the
    // machine its inbound copy may be back.
    if (remove_inbound(entry)) dos::sync_directory_of(entry.source);
    RequestPlace record;
    if (!find_record_of(entry, &record)) continue;
    import_console::set_text_attribute(import_console::kLightCyan);
    import_console::print("\nFinishing The Delivery Of %s For %s Begun By An Earlier Run",
                          entry.name.c_str(), entry.caller.c_str());
    if (finish_delivery(run, entry, record, NoticeRule::kWriteUnlessThere) ==
        DeliveryOutcome::kStopRun)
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
