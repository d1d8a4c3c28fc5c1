#include "import/arrival_scan.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/tables.h"
#include "import/arrival_copy.h"
#include "import/arrival_notice.h"
#include "import/console.h"
#include "import/request_text.h"
#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

constexpr const char* kListingFile = "FILES.BBS";

// Appends the listing line to download_dir + FILES.BBS; skipped without a
// message when the file cannot be opened.
void append_listing_line(const std::string& download_dir,
                         const std::string& description) {
  dos::File file;
  if (!dos::open_file(download_dir + kListingFile, dos::OpenMode::kAppendCreate,
                      dos::Share::kNoFlock, &file)) {
    return;
  }
  std::string line = files_bbs_line(description);
  dos::write_append(file, line.data(), line.size());
  dos::close_file(&file);
}

// The inbound entry that is the arrival of `name`: a file (not a
// directory) whose whole name equals `name` ignoring ASCII case.
bool find_arrival(const std::string& inbound_dir, const std::string& name,
                  dos::FindEntry* arrival) {
  dos::FindHandle handle;
  dos::FindEntry entry;
  for (bool found = dos::find_first(inbound_dir + name, dos::kDirectory,
                                    &handle, &entry);
       found; found = dos::find_next(&handle, &entry)) {
    if ((entry.attributes & dos::kDirectory) != 0) continue;
    if (!dos::equal_ignore_case(entry.name, name)) continue;
    *arrival = entry;
    return true;
  }
  return false;
}

// Whether the inbound directory can be searched at all; reported once.
bool inbound_usable(const std::string& inbound_dir) {
  dos::File dir;
  if (!dos::is_directory(inbound_dir)) {
    import_console::print("\nInbound directory %s not found: no arrivals taken",
                          inbound_dir.c_str());
    return false;
  }
  if (!dos::open_file(inbound_dir, dos::OpenMode::kRead, dos::Share::kNoFlock,
                      &dir)) {
    import_console::print("\nInbound directory %s cannot be read (%s): no "
                          "arrivals taken",
                          inbound_dir.c_str(), std::strerror(errno));
    return false;
  }
  dos::close_file(&dir);
  return true;
}

}  // namespace

RequestOutcome process_request(ImportRun* run, const RequestRecord& request) {
  const PathsRecord& paths = run->paths;
  // Wildcards, separators, drive colons and dot names never count and never
  // reach a path; such records go with the past-due purge.
  if (!is_requestable_name(request.name)) return RequestOutcome::kNotArrived;
  dos::FindEntry arrival;
  if (!find_arrival(paths.inbound_dir, request.name, &arrival)) {
    return RequestOutcome::kNotArrived;
  }
  if (dos::equal_ignore_case(request.name, kListingFile)) {
    // The copy would replace the list of everything delivered so far.
    import_console::print("\nRequested File %s Is Not Taken: It Would Replace %s%s",
                          request.name.c_str(), paths.download_dir.c_str(), kListingFile);
    return RequestOutcome::kNotArrived;
  }
  std::string caller = display_name(request.user);
  import_console::set_text_attribute(import_console::kLightCyan);
  import_console::print("\nRequested File %-12.12s Has Arrived For %s",
                        request.name.c_str(), caller.c_str());
  import_console::print("\nWriting Message to %s In Message Base", caller.c_str());

  std::string source = paths.inbound_dir + arrival.name;
  std::string reason;
  CopyStatus copied =
      copy_arrived_file(source, paths.download_dir, request.name, &reason);
  if (copied == CopyStatus::kFailed) {
    std::string target = paths.download_dir + request.name;
    import_console::print("\nUnable to copy %s To %s", source.c_str(), target.c_str());
    import_console::print("\n(%s)", reason.c_str());
    return RequestOutcome::kCopyFailed;
  }
  append_listing_line(paths.download_dir, request.desc);
  NoticeStatus noticed =
      send_arrival_notice(paths, caller, request.name, request.desc);
  // The file is in the download directory now (or was there all along).
  if (copied == CopyStatus::kCopied) dos::remove_file(source);
  if (noticed == NoticeStatus::kStoredMessageFailed) return RequestOutcome::kStopRun;

  remove_current_request();
  import_console::print("\nRemoving %s From Data File", request.name.c_str());
  run->removed_any = true;
  return RequestOutcome::kDelivered;
}

ScanStatus scan_arrivals(ImportRun* run) {
  xbase::Table* table = files_table.opened.table;
  int32_t count = xbase::table_record_count(table);
  import_console::print("\nRecord Count Is : %d", int(count));
  if (count >= 1 && inbound_usable(run->paths.inbound_dir)) {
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
      RequestRecord request = read_current_request();
      if (process_request(run, request) == RequestOutcome::kStopRun) {
        return ScanStatus::kStopRun;
      }
    }
  }
  if (run->removed_any) {
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
  return ScanStatus::kDone;
}
