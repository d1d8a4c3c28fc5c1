// freqimp: delivers arrived requested files to their callers. Run in the
// installation directory after mail sessions; takes no arguments.
#include "import/run_import.h"
#include "platform/dos/dos.h"

int main() {
  // A run reads the table and its index in passes of large buffers.
  dos::keep_freed_memory();
  return run_import();
}
