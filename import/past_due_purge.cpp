#include "import/past_due_purge.h"

#include "common/tables.h"
#include "import/console.h"
#include "platform/xbase/engine.h"

bool is_past_due(int16_t today, int16_t f_date, int16_t pastdue_days) {
  int16_t age = int16_t(uint16_t(today) - uint16_t(f_date));
  return age >= pastdue_days;
}

void purge_past_due(ImportRun* run) {
  int16_t today = day_number();
  xbase::Table* table = files_table.opened.table;
  int32_t count = xbase::table_record_count(table);
  import_console::print("\n\nChecking For Past Due File Requests......");
  import_console::print("\nRecord Count Is : %d\n", int(count));
  int removed = 0;
  if (count >= 1) {
    xbase::table_select_tag(table, files_table.f_name_tag);
    for (int at = xbase::table_go_first(table); at == 0;
         at = xbase::table_skip(table)) {
      if (current_request_is_removed()) continue;
      // Only the date is read from a request that is not due.
      bool unreadable = current_request_date_unreadable();
      if (!unreadable && !is_past_due(today, current_request_date(), run->paths.pastdue_days))
        continue;
      // A delivered file's record that could not be removed is not due:
      // the next run removes it as delivered.
      if (!run->pending_records.empty() &&
          run->pending_records.count(std::string(xbase::record_bytes(table))))
        continue;
      RequestRecord request = read_current_request();
      if (request.date_unreadable) {
        import_console::print(
            "\nRequest By %s For File %s Has An Unreadable Date \"%s\", Taken As Day %d",
            request.user.c_str(), request.name.c_str(), request.date_text.c_str(),
            int(request.date));
      }
      if (!is_past_due(today, request.date, run->paths.pastdue_days)) continue;
      // Shown and counted as removed only once the mark is on disk.
      if (int rc = remove_current_request()) {
        import_console::print("\nRequest By %s For File %s Is Past Due",
                              request.user.c_str(), request.name.c_str());
        report_removal_refused(request.name, rc);
        continue;
      }
      import_console::print("\nRequest By %s For File %s Is Past Due, Removing",
                            request.user.c_str(), request.name.c_str());
      ++removed;
    }
  }
  if (removed > 0) {
    import_console::print("\n%d Past Due File Requests Were Deleted.", removed);
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
}
