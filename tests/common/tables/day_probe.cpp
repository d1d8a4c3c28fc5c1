// Prints day_number() and the F_DATE of a request record written now.
#include <cstdio>
#include <filesystem>
#include <stdlib.h>

#include "common/files_table.h"
#include "common/tables.h"

// Works in a fresh temporary directory, so the first record is the one just added; its date is
// read before the table closes. Exits with the low byte of a refused open's status, or 1 without
// printing when the stored day differs from day_number().
int main() {
  char pattern[] = "/tmp/freq_day_XXXXXX";
  std::filesystem::path dir = mkdtemp(pattern);
  std::filesystem::current_path(dir);
  if (int refused = open_files_table()) return refused & 0xFF;
  add_request_record("A.ZIP", "a", "B");
  xbase::table_go_first(files_table.opened.table);
  int stored = xbase::field_int16(files_table.f_date);
  close_files_table();
  xbase::engine_release_memory();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  if (stored != day_number()) return 1;
  std::printf("%d\n", stored);
  return 0;
}
