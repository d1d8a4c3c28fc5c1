#include "common/tables.h"

#include <cerrno>
#include <cstdio>

#include "platform/dos/dos.h"

FilesTable files_table;
UsersTable users_table;

const std::vector<xbase::FieldSpec>& files_fields() {
  static const std::vector<xbase::FieldSpec> fields = {
      {"F_NAME", 'C', files_field::kName, 0},
      {"F_DESC", 'C', files_field::kDesc, 0},
      {"F_USER", 'C', files_field::kUser, 0},
      {"F_DATE", 'N', files_field::kDate, 0},
  };
  return fields;
}

const std::vector<xbase::TagSpec>& files_tags() {
  static const std::vector<xbase::TagSpec> tags = {{kFilesTagName, "F_NAME"}};
  return tags;
}

const std::vector<xbase::FieldSpec>& users_fields() {
  static const std::vector<xbase::FieldSpec> fields = {
      {"USERNAME", 'C', users_field::kUserName, 0},
      {"LASTCALL", 'N', users_field::kLastCall, 0},
      {"TOTALFR", 'N', users_field::kTotalFr, 0},
      {"FRTODAY", 'N', users_field::kFrToday, 0},
      {"DELETED", 'N', users_field::kDeleted, 0},
      {"DATE", 'C', users_field::kDate, 0},
  };
  return fields;
}

const std::vector<xbase::TagSpec>& users_tags() {
  static const std::vector<xbase::TagSpec> tags = {{kUsersTagName, "USERNAME"}};
  return tags;
}

namespace {

void set_table_settings(xbase::Engine* engine) {
  xbase::Settings& s = engine->settings;
  s.auto_open_index = false;
  s.report_open_failures = false;
  s.exclusive = false;
  s.read_only = false;
  s.lock_on_read = false;
  s.lock_attempts = 10;
}

std::string file_name_with(std::string_view name, const char* extension) {
  std::string base(name);
  size_t dot = base.rfind('.');
  size_t slash = base.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  return base + extension;
}

// Runs `create` (the engine makes a new file for itself alone and reopens
// it shared once it is complete), then closes again, so that the file is
// opened afterwards like every other program's. True when it
// worked or when another program made the same file first (its file is
// used then); otherwise false, after a second try with reports on shows
// the sysop why.
template <typename Create>
bool make_file(xbase::Engine* engine, const std::string& file, Create create) {
  engine->settings.report_create_failures = false;
  create();
  xbase::close_all_tables(engine);
  if (engine->error < 0) {
    xbase::error_reset(engine);
    if (!dos::file_exists(file)) {
      engine->settings.report_create_failures = true;
      create();
      xbase::close_all_tables(engine);
    }
  }
  engine->settings.report_create_failures = true;
  return engine->error >= 0;
}

// An instance left in error state by its opening: its tables are closed
// and the code returned, for the program to end with. 0 otherwise.
int refused(xbase::Engine* engine) {
  const int code = engine->error;
  if (code >= 0) return 0;
  xbase::close_all_tables(engine);
  return code;
}

int fail(xbase::Engine* engine, int otherwise) {
  return engine->error < 0 ? engine->error : otherwise;
}

}  // namespace

int try_open_or_create_table(xbase::Engine* engine, std::string_view name,
                             const std::vector<xbase::FieldSpec>& fields,
                             const std::vector<xbase::TagSpec>& tags,
                             OpenedTable* opened) {
  *opened = OpenedTable{};
  set_table_settings(engine);
  const std::string dbf_name = file_name_with(name, ".DBF");
  const std::string index_name = file_name_with(name, ".CDX");
  auto create_table = [&] {
    // An index left from an earlier table of this name would describe
    // records that are gone. It goes before the new table is there: once
    // the table is, another program may already have built its index,
    // which must stay.
    if (!dos::file_exists(dbf_name)) dos::remove_file(index_name);
    xbase::Table* made = xbase::table_create(engine, name, fields);
    if (made == nullptr) return;
    xbase::index_create(made, index_name, tags);
  };
  auto create_index = [&] {  // on the table opened shared
    xbase::Table* shared = xbase::table_open(engine, name);
    if (shared != nullptr) xbase::index_create(shared, index_name, tags);
  };
  // At most: the table made, its index made (by this program or another
  // started at the same moment), then both opened shared.
  // The engine waits for another program's hold on a file (one making it
  // holds it until it is complete) and fails on a lock still refused; any
  // other refusal (permissions, a read-only file system, not a file) ends
  // the run at once, naming the file and the system's reason.
  for (int round = 0; round < 3; ++round) {
    xbase::Table* table = xbase::table_open(engine, name);
    // Found missing, then there: another program made it in between, and
    // it is opened once more before it counts as refused.
    if (table == nullptr && engine->error >= 0 && engine->os_error == ENOENT &&
        dos::file_exists(dbf_name))
      table = xbase::table_open(engine, name);
    if (engine->error < 0) return engine->error;
    if (table == nullptr && engine->os_error == EWOULDBLOCK)
      return xbase::report_error(engine, xbase::kErrLock, dbf_name);
    if (table == nullptr) {
      if (engine->os_error != ENOENT && dos::file_exists(dbf_name)) {
        // There but not to be opened, and it cannot be made anew either.
        return xbase::report_error(engine, xbase::kErrCreate,
                                   xbase::with_os_reason(dbf_name, engine->os_error));
      }
      if (!make_file(engine, dbf_name, create_table)) return fail(engine, xbase::kErrCreate);
      continue;
    }
    xbase::Index* index = xbase::index_open(table, index_name);
    if (index == nullptr && engine->error >= 0 && engine->os_error == ENOENT &&
        dos::file_exists(index_name))
      index = xbase::index_open(table, index_name);
    if (engine->error < 0) return engine->error;
    if (index == nullptr && engine->os_error == EWOULDBLOCK)
      return xbase::report_error(engine, xbase::kErrLock, index_name);
    if (index == nullptr) {
      if (engine->os_error != ENOENT && dos::file_exists(index_name)) {
        return xbase::report_error(engine, xbase::kErrOpen,
                                   xbase::with_os_reason(index_name, engine->os_error));
      }
      xbase::close_all_tables(engine);
      if (!make_file(engine, index_name, create_index)) return fail(engine, xbase::kErrCreate);
      continue;
    }
    opened->table = table;
    opened->index = index;
    for (const xbase::FieldSpec& f : fields)
      opened->fields.push_back(xbase::field_lookup(table, f.name));
    if (!tags.empty()) opened->tag = xbase::tag_lookup(table, tags.front().name);
    return fail(engine, 0);
  }
  // Made, and still not to be opened (a dangling link under the name, say).
  return xbase::report_error(engine, xbase::kErrOpen,
                             xbase::with_os_reason(dbf_name, engine->os_error));
}

int open_files_table() {
  FilesTable& t = files_table;
  xbase::engine_init(&t.engine);
  try_open_or_create_table(&t.engine, kFilesTableName, files_fields(), files_tags(), &t.opened);
  if (int rc = refused(&t.engine)) return rc;
  t.f_name = t.opened.fields[0];
  t.f_desc = t.opened.fields[1];
  t.f_user = t.opened.fields[2];
  t.f_date = t.opened.fields[3];
  t.f_name_tag = t.opened.tag;
  return 0;
}

int open_users_table() {
  UsersTable& t = users_table;
  xbase::engine_init(&t.engine);
  try_open_or_create_table(&t.engine, kUsersTableName, users_fields(), users_tags(), &t.opened);
  if (int rc = refused(&t.engine)) return rc;
  t.username = t.opened.fields[0];
  t.lastcall = t.opened.fields[1];
  t.totalfr = t.opened.fields[2];
  t.frtoday = t.opened.fields[3];
  t.deleted = t.opened.fields[4];
  t.date = t.opened.fields[5];
  t.username_tag = t.opened.tag;
  return 0;
}

void close_files_table() {
  xbase::close_all_tables(&files_table.engine);
  xbase::engine_release(&files_table.engine);
  files_table.opened = OpenedTable{};
}

void close_users_table() {
  xbase::close_all_tables(&users_table.engine);
  xbase::engine_release(&users_table.engine);
  users_table.opened = OpenedTable{};
}

void release_table_memory() { xbase::engine_release_memory(); }

const char* table_error_text(int code) { return xbase::error_description(code); }

int16_t day_number_at(std::time_t when) {
  return int16_t(uint16_t(uint64_t(int64_t(when) / 86400) & 0xFFFF));
}
int16_t day_number() { return day_number_at(dos::now()); }

int32_t date_code_at(std::time_t when) {
  std::tm tm = dos::local_time(when);
  char text[16];
  std::strftime(text, sizeof text, "%y%j", &tm);
  return int32_t(std::atol(text));
}
int32_t date_code() { return date_code_at(dos::now()); }

std::string date_text_at(std::time_t when) {
  std::tm tm = dos::local_time(when);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday,
                tm.tm_year % 100);
  return text;
}
std::string date_text() { return date_text_at(dos::now()); }

std::string trim_trailing_space(std::string_view text) {
  return std::string(without_trailing_space(text));
}
