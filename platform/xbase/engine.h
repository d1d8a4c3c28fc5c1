// The table engine: dBASE III tables (.DBF, version 0x03, no memo file) with
// FoxPro-compatible compound index files (.CDX), shared between processes.
//
// Roles:
//   Engine   one instance per table a program uses: its settings and its
//            error state, and the tables opened through it.
//   Table    an open table: the current record buffer and its position.
//   Index    an index file attached to a table; every attached tag is kept
//            current on append and rebuilt by pack.
//   Field    a field of a table, looked up once by name.
//   Tag      a tag of an attached index, looked up once by name.
// Table, Index, Field and Tag are handles owned by their Engine. They stay
// valid until close_all_tables() or engine_release() on that engine; a
// program looks them up once after opening and keeps them for the run.
//
// Errors: every operation that can fail returns an ErrorCode of
// xbase_error.h (0 on success; kEnd is not an error). The first negative
// code is also kept in Engine::error until error_reset(); while it is set,
// operations that open or create files refuse to run. Failures that the
// settings say to report are handed, as they happen, to the error reporter
// the program set (set_error_reporter), which shows the engine's message
// (error_message_text); the engine itself writes nothing and never ends the
// process.
//
// Sharing: files are opened shared (a shared flock, so an exclusive opener
// is kept out and keeps us out). Appends, record writes and packs take
// byte-range locks at the offsets FoxPro-family programs use, so such
// programs and ours exclude each other. A refused lock is tried
// Settings::lock_attempts times in all, waiting until the clock reaches its
// next second between tries; then the operation fails with kErrLock.
// Reads take no lock (unless lock_on_read): a scan in tag order reads the
// index file whole under the index lock when it starts (up to 64 MiB; a
// larger one leaf by leaf, each under the lock), so it visits the records
// the tag held at that instant, in its order; records appended by others
// during the scan are seen by the next one. It reads the data file in
// blocks that it keeps until the scan ends (or, reading leaf by leaf, the
// index changes), so a record another program rewrites in place during
// the scan may be seen as it stood when its block was read; the next
// go-to-first reads the files anew.
//
// Crash safety: every change first notes its intent in the table's journal
// file (the table name with ".JNL"). A process killed at any instant of an
// append, a record write, a flush or a pack leaves a journal from which the
// next opener (or the next writer, under the header lock) finishes the pack
// and rebuilds the index; no record is lost except one whose append had not
// returned or one that the pack was removing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/xbase_error.h"

namespace xbase {

struct Table;
struct Index;
struct Field;
struct Tag;

// One field of a table to be created. Types: 'C' character (width 1 to
// 254, decimals 0), 'N' numeric (width 1 to 20, decimals 0 to width - 2).
// Names: 1 to 10 characters, letters, digits and "_", upper case.
struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 0;
  int decimals = 0;
};

// One tag of an index file to be created: ascending, not unique, no
// filter. The key expression is the name of a character field; the key is
// that field's bytes (key length = field width).
struct TagSpec {
  std::string name;            // upper case, at most 10 characters
  std::string key_expression;  // a field name, e.g. "F_NAME"
};

// Settings of an instance, read when a file is opened or created (and the
// lock settings at each lock). engine_init() sets these defaults.
struct Settings {
  bool auto_open_index = true;       // table_open also opens NAME.CDX
  bool report_open_failures = true;  // message when a file cannot be opened
  bool report_create_failures = true;
  bool report_field_name_errors = true;
  bool report_tag_name_errors = true;
  bool exclusive = false;            // open/create with others kept out
  bool read_only = false;            // open files for reading only
  bool lock_on_read = false;         // shared record lock while reading
  bool safety = true;                // creating fails when the file exists
  int lock_attempts = 10;            // tries in all for a refused lock
};

struct Engine {
  Settings settings;
  int error = 0;                 // 0 or the first negative ErrorCode
  // The operating system's reason (an errno value) why the last failed
  // open or create of a file failed, also when no message was shown: 0
  // after a success, ENOENT for a missing file.
  int os_error = 0;
  std::vector<Table*> tables;    // owned; closed by close_all_tables()
};

// ------------------------------------------------------------ instances

// Sets the default settings and a clear error state. An Engine must be
// initialised before any other call and released with engine_release().
void engine_init(Engine* engine);
// Closes every table of the instance and returns it to its initial state.
void engine_release(Engine* engine);
// Frees the engine's shared buffers; call after every instance was released.
void engine_release_memory();

// Clears the error state.
void error_reset(Engine* engine);
// Sets the error state to `code` (the first error wins) and shows the
// engine's message with `detail`, as the engine does for its own failures:
// for a program's open-or-create procedure that finds a file it can
// neither open nor create. Returns `code`.
int report_error(Engine* engine, int code, std::string_view detail);
// A file name with the operating system's reason for a failure, as the
// engine's messages give it: "FILES.DBF (Permission denied)"; the name
// alone when `os_error` is 0.
std::string with_os_reason(std::string_view file_name, int os_error);

// ----------------------------------------------------- tables and indexes

// Opens table `name` (".DBF" added when the name has no extension).
// Returns nullptr when it cannot be opened or when the file is damaged
// (kErrDataFile, always reported). Only another program's hold on the
// file is waited for, Settings::lock_attempts tries, one per clock second:
// its lock on the header fails with kErrLock (always reported); its
// exclusive open, still refused, leaves EWOULDBLOCK in Engine::os_error.
// Any other failure (missing, permissions, a read-only file system, not a
// file) returns at once with the reason in Engine::os_error. Either is
// reported when report_open_failures is on (kErrLock for the refusal,
// kErrOpen with the reason otherwise). Finishes an interrupted pack or
// append first (see Crash safety above).
Table* table_open(Engine* engine, std::string_view name);

// Creates table `name` from `fields` and opens it. Fails (kErrCreate,
// reported per report_create_failures) when the file exists and safety is
// on, or when it cannot be written. The new file holds the header, the
// descriptors, 0x0D and the end-of-file byte 0x1A.
Table* table_create(Engine* engine, std::string_view name,
                    const std::vector<FieldSpec>& fields);

// Opens index file `file_name` (e.g. "FILES.CDX") and attaches it to the
// table. A file that is not a sound compound index gives kErrIndexFile
// (always reported) and is left untouched; another program's hold is
// waited for as by table_open; a missing or refused file gives nullptr,
// with the reason in Engine::os_error, reported per report_open_failures.
Index* index_open(Table* table, std::string_view file_name);

// Creates index file `file_name` with `tags`, built from the records
// present, and attaches it. Fails (kErrCreate) when the file exists and
// safety is on; kErrFieldName when a key expression names no character
// field.
Index* index_create(Table* table, std::string_view file_name,
                    const std::vector<TagSpec>& tags);

// Closes every table of the instance (and their indexes), writing a
// changed current record first. Returns the first failure.
int close_all_tables(Engine* engine);

// ---------------------------------------------------------- handles

// nullptr and kErrFieldName/kErrTagName (reported per the settings) for an
// unknown name; names are compared without regard to ASCII case.
Field* field_lookup(Table* table, std::string_view name);
Tag* tag_lookup(Table* table, std::string_view name);

// Selects the record order: a tag of an attached index, or nullptr for
// record-number order.
void table_select_tag(Table* table, Tag* tag);

// ---------------------------------------------------------- position

// Goes to the first record in the selected order: 0 when on a record, kEnd
// when the table is empty. A changed current record is written first.
int table_go_first(Table* table);
// Moves to the next record in the selected order: 0, or kEnd after the
// last one. Marked records are visited like the others. After an append
// the position is the new record and skip reports kEnd.
int table_skip(Table* table);

// Goes to record `recno` (1-based) by its number, whatever the selected
// order (a following skip in tag order reports kEnd). 0, or kEnd when there is no such
// record. A changed current record is written first.
int table_go_to(Table* table, int32_t recno);

// Records in the table, marked ones included (read from the file).
int32_t table_record_count(Table* table);
// Record number (1-based) of the current record, 0 when there is none.
int32_t table_record_number(const Table* table);

// ------------------------------------------------------------- fields

// Copies the field's text into `buffer`: at most the field width or
// `buffer_size` - 1 bytes, whichever is less, NUL-terminated, not trimmed.
// Returns the number of bytes copied.
size_t field_copy(const Field* field, char* buffer, size_t buffer_size);
// The whole field text of the current record (its full width, untrimmed).
std::string_view field_text(const Field* field);
int field_width(const Field* field);
// The whole current record as the file holds it: deletion flag and fields.
std::string_view record_bytes(const Table* table);

// The field read as a decimal integer: leading blanks, an optional minus,
// digits; a blank or "*"-filled field reads 0. The 16-bit form keeps the
// low 16 bits of the value.
int16_t field_int16(const Field* field);
int32_t field_int32(const Field* field);

// Assigns the current record buffer. Text: cut at the width, padded with
// blanks (a numeric field gets it aligned right). Numbers: decimal digits
// aligned right, blank-padded, minus sign right before the first digit; a
// value too wide for the field fills it with "*".
void field_assign_text(Field* field, std::string_view text);
void field_assign_int16(Field* field, int16_t value);
void field_assign_int32(Field* field, int32_t value);

// ----------------------------------------------------------- records

// Starts a new record: a blank buffer (deletion flag blank, every field
// blanks) that table_append() adds.
int table_start_append(Table* table);
// Appends the started record at the end of the table and adds its key to
// every attached tag. The record count is taken from the file size under
// the append lock, so appends of other processes are never overwritten.
// The new record becomes the current record.
int table_append(Table* table);

// Writes a changed current record, then commits the data and index files
// to disk (fsync). After a successful flush the record survives a crash.
// The record is written only while its place still holds the record as it
// was read (kErrLock otherwise: another program's pack moved records, or
// another program changed this one, since it was read).
int table_flush(Table* table);

// Holds the table's append lock until table_unlock_appends (or until the
// table is closed): no other program appends to or packs the table
// meanwhile, so a program can look for a record and add it when it is
// missing as one step. The table's own operations go on working under it.
// kErrLock when refused on every attempt. Lock order: take it before any
// record lock.
int table_lock_appends(Table* table);
void table_unlock_appends(Table* table);

// Locks the current record against every other writer (and against packs,
// which lock the whole file) until table_unlock_record, and reads it anew
// from the file under the lock, so that a change made from it now starts
// from what others last stored. A changed current record is written first.
// kEnd when the table no longer reaches that record number (a pack of
// another program cut it); kErrLock when refused on every attempt; in both
// cases no lock is held afterwards. The record at that number may have
// become another one (a pack moves records): check it before using it.
// One record of a table is held at a time; writing it (table_flush) keeps
// the lock. Flush before unlocking: the lock guards the write.
int table_lock_record(Table* table);
void table_unlock_record(Table* table);

// Marks the current record for removal (deletion flag "*"); written on the
// next flush or move. The record is still visited by scans until a pack.
int table_mark_deleted(Table* table);
bool table_is_deleted(const Table* table);

// Removes every marked record and rebuilds every attached index, while
// other processes may keep the table open shared: it holds the append lock,
// the whole-file lock and the index lock for its whole run. Afterwards the
// table is positioned on no record.
int table_pack(Table* table);

// -------------------------------------------------------------- messages

// Shows one reported failure: its code and detail (e.g. a file name).
using ErrorReporter = void (*)(int code, std::string_view detail);
// Sets the process's reporter (nullptr: failures are not shown, only kept
// in the error state). A program sets it once before its first table.
void set_error_reporter(ErrorReporter reporter);

// The engine's message: "\r\n\r\nError Number", the number, "\r\n", the
// short description (and ": " and `detail` when given), then
// "\r\nPress a key ...".
std::string error_message_text(int code, std::string_view detail);

}  // namespace xbase
