#include "import/import_state.h"

#include "common/files_table.h"
#include "import/console.h"

void report_removal_refused(std::string_view name, int code) {
  import_console::print("\nUnable To Remove %.*s From Data File (%s): It Stays For The Next Run",
                        int(name.size()), name.data(), table_error_text(code));
}

void pack_files_table() {
  int rc = pack_request_records();
  // The marked records are no requests any more; the next run packs them.
  if (rc != 0)
    import_console::print("\nUnable To Pack Data File (%s): The Next Run Packs It",
                          table_error_text(rc));
}
