// freqimp: delivers arrived requested files to their callers. Run in the
// installation directory after mail sessions; takes no arguments.
#include "import/run_import.h"

int main() { return run_import(); }
