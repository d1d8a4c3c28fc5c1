// Test helper: appends FILES request records as the door's request
// generation does, so tests and benchmarks can seed a scratch installation.
//
//   freqreq [--date N | --date-text TEXT] [--count N] NAME DESC USER
//
// NAME, DESC and USER may carry \xHH escapes for arbitrary bytes. --date
// stores day number N in F_DATE instead of today's; --date-text stores TEXT
// into F_DATE as it is (for damaged values). --count N appends N records,
// NAME and DESC being printf patterns with at most one %d each (record 0 to
// N-1), with a single flush at the end. Exit status 1 when the engine refused an append.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/files_table.h"
#include "common/table_message.h"
#include "common/tables.h"
#include "platform/xbase/engine.h"

namespace {

std::string unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && p[2] != '\0' && p[3] != '\0') {
      char hex[3] = {p[2], p[3], 0};
      out += char(std::strtol(hex, nullptr, 16));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: freqreq [--date N | --date-text TEXT] [--count N] "
               "NAME DESC USER\n");
  return 2;
}

int append_one(const std::string& name, const std::string& desc,
               const std::string& user, const char* date_text, bool flush) {
  xbase::Table* table = files_table.opened.table;
  xbase::table_start_append(table);
  xbase::field_assign_text(files_table.f_name, name);
  xbase::field_assign_text(files_table.f_desc, desc);
  xbase::field_assign_text(files_table.f_user, user);
  if (date_text != nullptr) {
    xbase::field_assign_text(files_table.f_date, date_text);
  } else {
    xbase::field_assign_int16(files_table.f_date, day_number());
  }
  int result = xbase::table_append(table);
  if (result == 0 && flush) result = xbase::table_flush(table);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const char* date_text = nullptr;
  std::string date_number;
  long count = -1;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    if (arg + 1 >= argc) return usage();
    if (std::strcmp(argv[arg], "--date") == 0) {
      date_number = argv[arg + 1];
      date_text = date_number.c_str();
    } else if (std::strcmp(argv[arg], "--date-text") == 0) {
      date_text = argv[arg + 1];
    } else if (std::strcmp(argv[arg], "--count") == 0) {
      count = std::strtol(argv[arg + 1], nullptr, 10);
    } else {
      return usage();
    }
  }
  if (argc - arg != 3) return usage();
  std::string name = unescape(argv[arg]);
  std::string desc = unescape(argv[arg + 1]);
  std::string user = unescape(argv[arg + 2]);

  report_table_errors_on_console();
  if (int refused = open_files_table()) return refused & 0xFF;
  int result = 0;
  if (count < 0 && date_text == nullptr) {
    result = add_request_record(name, desc, user);  // exactly the door's append
  } else if (count < 0) {
    result = append_one(name, desc, user, date_text, true);
  } else {
    char buffer[64], line[256];
    for (long i = 0; i < count && result == 0; ++i) {
      std::snprintf(buffer, sizeof buffer, name.c_str(), int(i));
      std::snprintf(line, sizeof line, desc.c_str(), int(i));
      result = append_one(buffer, line, user, date_text, i + 1 == count);
    }
  }
  close_files_table();
  xbase::engine_release_memory();
  return result == 0 ? 0 : 1;  // 1: the engine refused (record not added)
}
