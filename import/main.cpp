// freqimp: delivers arrived requested files to their callers. Run in the
// installation directory after mail sessions; takes no arguments.
#include "common/command_line.h"
#include "common/table_message.h"
#include "import/run_import.h"
#include "platform/dos/dos.h"

namespace {

const char kUsage[] =
    "usage: freqimp\n"
    "\n"
    "The FREQ MOXEL import utility, run in the installation directory after\n"
    "mail sessions: copies each requested file that has arrived in the inbound\n"
    "directory to the download directory, adds it to FILES.BBS, writes the\n"
    "caller's notice and removes requests that are past due. It takes no\n"
    "arguments other than these:\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done; 1 a notice could not be written; 12 no MOXEL_10.PTH;\n"
    "2 an argument was given; other values: the table engine's status on a\n"
    "table that could be neither opened nor created.\n";

const command_line::ProgramInfo kProgram = {"freqimp", kUsage, false};

}  // namespace

int main(int argc, char** argv) {
  if (auto status = command_line::handle_standard_options(argc, argv, kProgram, FREQ_VERSION)) {
    return *status;
  }
  // A run reads the table and its index in passes of large buffers.
  dos::keep_freed_memory();
  report_table_errors_on_console();
  return run_import();
}
