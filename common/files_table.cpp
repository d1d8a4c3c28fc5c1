#include "common/files_table.h"

#include "platform/dos/dos.h"
#include "platform/xbase/engine.h"

namespace {

xbase::Table* files() { return files_table.opened.table; }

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

RequestPlace current_place() {
  return RequestPlace{xbase::table_record_number(files()),
                      std::string(xbase::record_bytes(files()))};
}

// Makes `place` the engine's current record when it is not already, and
// tells whether that number holds those bytes. The record a walk visits or
// a find left current is taken as it is: no move, no read.
bool at_place(const RequestPlace& place) {
  xbase::Table* table = files();
  if (table == nullptr || place.recno < 1) return false;
  if (xbase::table_record_number(table) != place.recno &&
      xbase::table_go_to(table, place.recno) != xbase::kOk)
    return false;
  return xbase::record_bytes(table) == place.bytes;
}

// Marks the current record removed and writes the mark to disk.
int mark_current_removed() {
  if (int rc = xbase::table_mark_deleted(files())) return rc;
  return xbase::table_flush(files());
}

}  // namespace

bool is_requestable_name(std::string_view name) {
  return dos::is_plain_file_name(name) && !dos::has_wildcards(name);
}

int add_request_record(std::string_view file_name, std::string_view list_line,
                       std::string_view user_name, RequestPlace* added) {
  FilesTable& t = files_table;
  if (t.opened.table == nullptr) return xbase::kErrParameter;
  xbase::table_start_append(t.opened.table);
  xbase::field_assign_text(t.f_name, file_name);
  xbase::field_assign_text(t.f_desc, list_line);
  xbase::field_assign_text(t.f_user, user_name);
  xbase::field_assign_int16(t.f_date, day_number());
  int rc = xbase::table_append(t.opened.table);
  if (rc != xbase::kOk) return rc;
  rc = xbase::table_flush(t.opened.table);
  if (rc == xbase::kOk && added != nullptr) *added = current_place();
  return rc;
}

int withdraw_request_record(const RequestPlace& place) { return remove_request_record(place); }

std::string_view RequestRow::name() const { return trimmed_view(files_table.f_name); }

int16_t RequestRow::date() const { return xbase::field_int16(files_table.f_date); }

bool RequestRow::date_unreadable() const {
  return !is_number_text(without_trailing_space(xbase::field_text(files_table.f_date)));
}

bool RequestRow::is_removed() const { return xbase::table_is_deleted(files()); }

std::string_view RequestRow::bytes() const { return xbase::record_bytes(files()); }

RequestRecord RequestRow::read() const {
  RequestRecord record;
  record.name = trimmed_field(files_table.f_name);
  record.desc = trimmed_field(files_table.f_desc);
  record.user = trimmed_field(files_table.f_user);
  record.date = date();
  // The whole field: a NUL in a number is damage worth naming.
  record.date_text = trim_trailing_space(xbase::field_text(files_table.f_date));
  record.date_unreadable = !is_number_text(record.date_text);
  return record;
}

RequestPlace RequestRow::place() const { return current_place(); }

int walk_requests_by_name(const std::function<void(const RequestRow&)>& visit) {
  xbase::Table* table = files();
  if (table == nullptr) return xbase::kErrParameter;
  const RequestRow row;
  xbase::table_select_tag(table, files_table.f_name_tag);
  int at = xbase::table_go_first(table);
  for (; at == xbase::kOk; at = xbase::table_skip(table)) visit(row);
  return at == xbase::kEnd ? xbase::kOk : at;
}

int32_t request_record_count() { return xbase::table_record_count(files()); }

bool find_request_record(const RequestPlace& place, bool by_bytes, RequestPlace* found) {
  xbase::Table* table = files();
  if (table == nullptr) return false;
  bool there = xbase::table_go_to(table, place.recno) == xbase::kOk &&
               xbase::record_bytes(table) == place.bytes;
  if (!there && by_bytes) {
    xbase::table_select_tag(table, nullptr);
    for (int at = xbase::table_go_first(table); !there && at == xbase::kOk;) {
      there = xbase::record_bytes(table) == place.bytes;
      if (!there) at = xbase::table_skip(table);
    }
  }
  if (there) *found = current_place();
  return there;
}

int remove_request_record(const RequestPlace& place) {
  if (files() == nullptr) return xbase::kErrParameter;
  if (!at_place(place)) return xbase::kEnd;
  return mark_current_removed();
}

int pack_request_records() { return xbase::table_pack(files()); }
