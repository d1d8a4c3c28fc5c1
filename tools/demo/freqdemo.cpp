// freqdemo: the demo's own helper (demo.sh), built beside the programs and
// never installed. In the installation directory:
//
//   freqdemo request DAYS_AGO NAME LINE USER
//       adds one FILES request as the door does, dated DAYS_AGO days
//       before today (a request nobody answered)
//   freqdemo users
//       prints the records of the USERS table that are in use
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/table_message.h"
#include "common/tables.h"
#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: freqdemo request DAYS_AGO NAME LINE USER\n"
               "       freqdemo users\n");
  return 2;
}

int add_old_request(const char* days_text, const char* name, const char* line,
                    const char* user) {
  char* end = nullptr;
  const long days = std::strtol(days_text, &end, 10);
  if (end == days_text || *end != '\0' || days < 0 || days > 10000) return usage();
  if (int refused = open_files_table()) return refused & 0xFF;
  xbase::Table* table = files_table.opened.table;
  xbase::table_start_append(table);
  xbase::field_assign_text(files_table.f_name, name);
  xbase::field_assign_text(files_table.f_desc, line);
  xbase::field_assign_text(files_table.f_user, user);
  xbase::field_assign_int16(files_table.f_date, static_cast<int16_t>(day_number() - days));
  int result = xbase::table_append(table);
  if (result == 0) result = xbase::table_flush(table);
  close_files_table();
  return result == 0 ? 0 : 1;
}

// One line of columns, each padded to its width; `cells` are CP437 texts
// (one byte, one character), shown in UTF-8.
void print_row(const std::string_view* cells, const int* widths, int count) {
  std::string row = "   ";
  for (int i = 0; i < count; ++i) {
    const std::string_view cell = without_trailing_space(cells[i]);
    row += dos::cp437_to_utf8(cell);
    if (i + 1 < count) row.append(size_t(std::max(widths[i] - int(cell.size()), 0) + 1), ' ');
  }
  std::printf("%s\n", row.c_str());
}

int print_users() {
  if (int refused = open_users_table()) return refused & 0xFF;
  xbase::Table* table = users_table.opened.table;
  xbase::Field* const fields[] = {users_table.username, users_table.lastcall,
                                  users_table.totalfr,  users_table.frtoday,
                                  users_table.deleted,  users_table.date};
  const char* const names[] = {"USERNAME", "LASTCALL", "TOTALFR", "FRTODAY", "DELETED", "DATE"};
  constexpr int kColumns = 6;
  int widths[kColumns];
  std::string_view cells[kColumns];
  for (int i = 0; i < kColumns; ++i) {
    const int width = xbase::field_width(fields[i]);
    const int name_length = int(std::strlen(names[i]));
    widths[i] = std::min(std::max(width, name_length), 16);
    cells[i] = names[i];
  }
  print_row(cells, widths, kColumns);
  xbase::table_select_tag(table, nullptr);
  for (int at = xbase::table_go_first(table); at == 0; at = xbase::table_skip(table)) {
    if (xbase::table_is_deleted(table)) continue;
    for (int i = 0; i < kColumns; ++i) {
      std::string_view text = xbase::field_text(fields[i]);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      cells[i] = text.substr(0, size_t(widths[i]));
    }
    print_row(cells, widths, kColumns);
  }
  close_users_table();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  report_table_errors_on_console();
  if (argc == 6 && std::strcmp(argv[1], "request") == 0) {
    return add_old_request(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc == 2 && std::strcmp(argv[1], "users") == 0) return print_users();
  return usage();
}
