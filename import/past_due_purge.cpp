#include "import/past_due_purge.h"

#include <string>

#include "common/files_table.h"
#include "import/console.h"

bool is_past_due(int16_t today, int16_t f_date, int16_t pastdue_days) {
  int16_t age = int16_t(uint16_t(today) - uint16_t(f_date));
  return age >= pastdue_days;
}

namespace {

// Removes the request of `row` when it is past due on day `today`, with
// its line; true when it did.
bool remove_if_past_due(const ImportRun& run, const RequestRow& row, int16_t today) {
  if (row.is_removed()) return false;
  // Only the date is read from a request that is not due.
  bool unreadable = row.date_unreadable();
  if (!unreadable && !is_past_due(today, row.date(), run.paths.pastdue_days)) return false;
  // A delivered file's record that could not be removed is not due: the
  // next run removes it as delivered.
  if (!run.pending_records.empty() && run.pending_records.count(std::string(row.bytes())))
    return false;
  RequestRecord request = row.read();
  if (request.date_unreadable) {
    import_console::print(
        "\nRequest By %s For File %s Has An Unreadable Date \"%s\", Taken As Day %d",
        request.user.c_str(), request.name.c_str(), request.date_text.c_str(),
        int(request.date));
  }
  if (!is_past_due(today, request.date, run.paths.pastdue_days)) return false;
  // Shown and counted as removed only once the mark is on disk.
  if (int rc = remove_request_record(row.place())) {
    import_console::print("\nRequest By %s For File %s Is Past Due", request.user.c_str(),
                          request.name.c_str());
    report_removal_refused(request.name, rc);
    return false;
  }
  import_console::print("\nRequest By %s For File %s Is Past Due, Removing",
                        request.user.c_str(), request.name.c_str());
  return true;
}

}  // namespace

void purge_past_due(ImportRun* run) {
  int16_t today = day_number();
  int32_t count = request_record_count();
  import_console::print("\n\nChecking For Past Due File Requests......");
  import_console::print("\nRecord Count Is : %d\n", int(count));
  int removed = 0;
  if (count >= 1) {
    walk_requests_by_name([&](const RequestRow& row) {
      if (remove_if_past_due(*run, row, today)) ++removed;
    });
  }
  if (removed > 0) {
    import_console::print("\n%d Past Due File Requests Were Deleted.", removed);
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
}
