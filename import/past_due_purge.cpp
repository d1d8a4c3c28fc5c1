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
      RequestRecord request = read_current_request();
      if (request.date_unreadable) {
        import_console::print(
            "\nRequest By %s For File %s Has An Unreadable Date \"%s\", Taken As Day %d",
            request.user.c_str(), request.name.c_str(), request.date_text.c_str(),
            int(request.date));
      }
      if (!is_past_due(today, request.date, run->paths.pastdue_days)) continue;
      import_console::print("\nRequest By %s For File %s Is Past Due, Removing",
                            request.user.c_str(), request.name.c_str());
      ++removed;
      remove_current_request();
    }
  }
  if (removed > 0) {
    import_console::print("\n%d Past Due File Requests Were Deleted.", removed);
    import_console::print("\nPacking Data File");
    pack_files_table();
  }
}
