// The FILES and USERS tables: schemas, tags, opening (or creating) them,
// and the date values stored in them. What is done with their records
// belongs to common/files_table.h and common/users_table.h.
//
// FILES (FILES.DBF / FILES.CDX) is the hand-off from the door to the import
// utility; USERS (USERS.DBF / USERS.CDX) is the door's per-caller record.
// Both live in the current directory, opened by bare name. A program keeps
// one engine instance per table and, after open_files_table or
// open_users_table, the table, index, field and tag handles for its whole
// run (files_table, users_table). The door and the import utility reach
// the records only through common/files_table.h and common/users_table.h;
// tests and tools that build tables by hand use the handles.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/engine.h"

inline constexpr const char* kFilesTableName = "FILES";
inline constexpr const char* kUsersTableName = "USERS";
inline constexpr const char* kFilesTagName = "F_NAME_TAG";
inline constexpr const char* kUsersTagName = "USERNAME_TAG";

// Field widths, for callers that size buffers or cut texts.
namespace files_field {
inline constexpr int kName = 13;   // F_NAME
inline constexpr int kDesc = 81;   // F_DESC
inline constexpr int kUser = 34;   // F_USER
inline constexpr int kDate = 6;    // F_DATE (numeric)
}  // namespace files_field
namespace users_field {
inline constexpr int kUserName = 42;  // USERNAME
inline constexpr int kLastCall = 9;   // LASTCALL (numeric)
inline constexpr int kTotalFr = 6;    // TOTALFR (numeric)
inline constexpr int kFrToday = 6;    // FRTODAY (numeric)
inline constexpr int kDeleted = 6;    // DELETED (numeric)
inline constexpr int kDate = 9;       // DATE, "MM/DD/YY"
}  // namespace users_field

// Schemas in field order, and the one tag of each table.
const std::vector<xbase::FieldSpec>& files_fields();  // F_NAME F_DESC F_USER F_DATE
const std::vector<xbase::TagSpec>& files_tags();      // F_NAME_TAG on F_NAME
const std::vector<xbase::FieldSpec>& users_fields();  // USERNAME LASTCALL TOTALFR FRTODAY DELETED DATE
const std::vector<xbase::TagSpec>& users_tags();      // USERNAME_TAG on USERNAME

// Handles of one opened table, kept for the run: fields in schema order.
struct OpenedTable {
  xbase::Table* table = nullptr;
  xbase::Index* index = nullptr;
  std::vector<xbase::Field*> fields;
  xbase::Tag* tag = nullptr;
};

// Sets the table settings on `engine`, opens table `name` and its index
// NAME.CDX, creating what is missing (a new table deletes a stale NAME.CDX
// first; a missing index is built from the records present), and looks up
// the handles. Returns 0, or the engine's negative error code, its message
// handed to the program's reporter; on failure nothing more is created or deleted
// (a rejected index is left as it is; when creating the table fails no
// index file is touched). Only another program's hold on a file is waited
// for (the engine's lock tries; still held: kErrLock, "Locking File"). A
// file there that cannot be opened for any other reason fails at once, the
// message naming it with the system's reason: the table as kErrCreate
// ("Creating File: FILES.DBF (Permission denied)": it can be neither opened
// nor made anew), the index as kErrOpen.
int try_open_or_create_table(xbase::Engine* engine, std::string_view name,
                             const std::vector<xbase::FieldSpec>& fields,
                             const std::vector<xbase::TagSpec>& tags,
                             OpenedTable* opened);

// The short description of an engine code, as the engine's messages give
// it: "Locking File" for kErrLock.
const char* table_error_text(int code);

// The process-wide FILES and USERS instances with their handles by name.
struct FilesTable {
  xbase::Engine engine;
  OpenedTable opened;
  xbase::Field* f_name = nullptr;
  xbase::Field* f_desc = nullptr;
  xbase::Field* f_user = nullptr;
  xbase::Field* f_date = nullptr;
  xbase::Tag* f_name_tag = nullptr;
};
struct UsersTable {
  xbase::Engine engine;
  OpenedTable opened;
  xbase::Field* username = nullptr;
  xbase::Field* lastcall = nullptr;
  xbase::Field* totalfr = nullptr;
  xbase::Field* frtoday = nullptr;
  xbase::Field* deleted = nullptr;
  xbase::Field* date = nullptr;
  xbase::Tag* username_tag = nullptr;
};
extern FilesTable files_table;
extern UsersTable users_table;

// Initialise the instance, try_open_or_create_table, fill the named
// handles. Return 0, or the engine's negative error code (its message
// reported) with the instance's tables closed again: the program then ends
// with the low eight bits of the code as its exit status.
int open_files_table();
int open_users_table();
// Close all tables of the instance and release it (the caller releases
// the engine's memory after the last one: release_table_memory).
void close_files_table();
void close_users_table();
// Frees the engine's shared buffers, after the last table was closed.
void release_table_memory();

// Whole days since 1970-01-01 00:00:00 of the clock (seconds / 86400),
// as a 16-bit value. The door writes it, the import utility compares it.
int16_t day_number();
int16_t day_number_at(std::time_t when);
// Today's local date as "%y%j" read as a number: day 123 of 1994 is 94123.
int32_t date_code();
int32_t date_code_at(std::time_t when);
// Today's local date as "MM/DD/YY" (USERS.DATE).
std::string date_text();
std::string date_text_at(std::time_t when);

// `text` without trailing blanks, tabs, CR, LF, VT and FF.
std::string trim_trailing_space(std::string_view text);
// The same as a view into `text`; inline, for loops over every record of a
// scan.
inline std::string_view without_trailing_space(std::string_view text) {
  size_t n = text.size();
  while (n > 0) {
    char c = text[n - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    --n;
  }
  return text.substr(0, n);
}
