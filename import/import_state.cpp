#include "import/import_state.h"

#include <string_view>

#include "common/tables.h"
#include "import/console.h"
#include "platform/xbase/engine.h"

namespace {

// The field's text as a working string holds it: up to its first NUL (a
// field written by another program may be NUL-padded), trailing white
// space cut.
std::string_view trimmed_view(const xbase::Field* field) {
  std::string_view text = xbase::field_text(field);
  return without_trailing_space(text.substr(0, text.find('\0')));
}

std::string trimmed_field(const xbase::Field* field) { return std::string(trimmed_view(field)); }

// Blanks, or a whole number with an optional sign, blanks around it. A
// plain loop: it runs for every record of a scan.
bool is_number_text(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at == text.size()) return true;
  if (text[at] == '-' || text[at] == '+') ++at;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at)
    if (text[at] < '0' || text[at] > '9') return false;
  return true;
}

}  // namespace

RequestRecord read_current_request() {
  RequestRecord record;
  record.name = trimmed_field(files_table.f_name);
  record.desc = trimmed_field(files_table.f_desc);
  record.user = trimmed_field(files_table.f_user);
  record.date = current_request_date();
  // The whole field: a NUL in a number is damage worth naming.
  record.date_text = trim_trailing_space(xbase::field_text(files_table.f_date));
  record.date_unreadable = !is_number_text(record.date_text);
  return record;
}

std::string_view current_request_name() { return trimmed_view(files_table.f_name); }

int16_t current_request_date() { return xbase::field_int16(files_table.f_date); }

bool current_request_date_unreadable() {
  return !is_number_text(without_trailing_space(xbase::field_text(files_table.f_date)));
}

int remove_current_request() {
  xbase::Table* table = files_table.opened.table;
  if (int rc = xbase::table_mark_deleted(table)) return rc;
  return xbase::table_flush(table);
}

void report_removal_refused(std::string_view name, int code) {
  import_console::print("\nUnable To Remove %.*s From Data File (%s): It Stays For The Next Run",
                        int(name.size()), name.data(), xbase::error_description(code));
}

bool current_request_is_removed() {
  return xbase::table_is_deleted(files_table.opened.table);
}

void pack_files_table() {
  files_table.engine.settings.exclusive = true;
  int rc = xbase::table_pack(files_table.opened.table);
  files_table.engine.settings.exclusive = false;
  // The marked records are no requests any more; the next run packs them.
  if (rc != 0)
    import_console::print("\nUnable To Pack Data File (%s): The Next Run Packs It",
                          xbase::error_description(rc));
}
