#include "import/run_import.h"

#include <cerrno>
#include <cstring>

#include "common/bso_spool.h"
#include "common/tables.h"
#include "import/arrival_scan.h"
#include "import/console.h"
#include "import/import_state.h"
#include "import/past_due_purge.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kFatalErrorWaitMs = 4500;

void shut_down(ImportRun* run) {
  close_delivery_journal(&run->journal);
  close_files_table();
  release_table_memory();
  import_console::flush();
}

int paths_file_missing(ImportRun* run) {
  import_console::clear_screen();
  import_console::set_text_attribute(import_console::kLightGrey);
  import_console::print("\n\rFatal Error!\n\r MOXEL_10.PTH File Not Found!");
  import_console::print("\n\rYou Must Run MOXELCFG.EXE First!");
  import_console::flush();
  dos::pause_ms(kFatalErrorWaitMs);
  shut_down(run);
  return kPathsFileMissing;
}

}  // namespace

int run_import() {
  import_console::set_text_attribute(import_console::kLightGrey);
  // A table that can be neither opened nor created ends the run at once,
  // the engine's message shown, with its status (its low eight bits).
  if (int refused = open_files_table()) return refused & 0xFF;

  ImportRun run;
  if (!load_paths_record(&run.paths)) return paths_file_missing(&run);

  import_console::set_text_attribute(import_console::kCyan);
  import_console::print("\nFREQ MOXEL Importing Utility");
  // BSO requests a door had to keep go out now: the mailer runs freqimp
  // after a session, when the node it held is free again.
  flush_bso_spool([](const std::string& text) { import_console::print("\n%s", text.c_str()); });
  if (!open_delivery_journal(&run.journal)) {
    // Without the journal no delivery could be finished exactly after a
    // stop; the purge still runs.
    import_console::print("\nUnable to open FREQIMP.JNL (%s): no arrivals taken",
                          std::strerror(errno));
  } else if (scan_arrivals(&run) == ScanStatus::kStopRun) {
    shut_down(&run);
    return kStoredMessageFailed;
  }
  purge_past_due(&run);
  shut_down(&run);
  import_console::print("\nFile Importing Complete.....\n\n");
  import_console::set_text_attribute(import_console::kLightGrey);
  import_console::flush();
  return kImportComplete;
}
