#include "import/import_state.h"

#include <string_view>

#include "common/tables.h"
#include "platform/xbase/engine.h"

namespace {

// The field's text as a working string holds it: up to its first NUL (a
// field written by another program may be NUL-padded), trailing white
// space cut.
std::string trimmed_field(const xbase::Field* field) {
  std::string_view text = xbase::field_text(field);
  return trim_trailing_space(text.substr(0, text.find('\0')));
}

// Blanks, or a whole number with an optional sign, blanks around it.
bool is_number_text(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return true;
  text.remove_prefix(start);
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

RequestRecord read_current_request() {
  RequestRecord record;
  record.name = trimmed_field(files_table.f_name);
  record.desc = trimmed_field(files_table.f_desc);
  record.user = trimmed_field(files_table.f_user);
  record.date = xbase::field_int16(files_table.f_date);
  // The whole field: a NUL in a number is damage worth naming.
  record.date_text = trim_trailing_space(xbase::field_text(files_table.f_date));
  record.date_unreadable = !is_number_text(record.date_text);
  return record;
}

bool remove_current_request() {
  xbase::Table* table = files_table.opened.table;
  if (xbase::table_mark_deleted(table) != 0) return false;
  return xbase::table_flush(table) == 0;
}

bool current_request_is_removed() {
  return xbase::table_is_deleted(files_table.opened.table);
}

void pack_files_table() {
  files_table.engine.settings.exclusive = true;
  xbase::table_pack(files_table.opened.table);
  files_table.engine.settings.exclusive = false;
}
