// Inside the table engine: the handle records and the helpers shared by
// engine.cpp (open, create, read, write, append), pack.cpp (pack and the
// repair of interrupted changes) and journal.cpp. Not for use outside
// platform/xbase and its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/xbase/cdx.h"
#include "platform/xbase/dbf_format.h"
#include "platform/xbase/engine.h"

namespace xbase {

// FoxPro lock offsets used while a compound index is attached (which is
// how this engine always runs): see notes on the xBase lock convention.
inline constexpr int64_t kHeaderLockOffset = 0x7FFFFFFE;      // DBF, 1 byte
inline constexpr int64_t kFileLockOffset = 0x77FFFFFF;        // DBF
inline constexpr int64_t kFileLockLength = 0x07FFFFFF;
inline constexpr int64_t kIndexLockOffset = 0x7FFFFFFE;       // CDX, 1 byte
inline int64_t record_lock_offset(uint32_t recno) {
  return kHeaderLockOffset - int64_t(recno);
}
// The scheme of the same programs for tables opened without an index; a
// pack takes these too so that such programs stay out of its way.
inline constexpr int64_t kPlainHeaderLockOffset = 0x40000000;
inline constexpr int64_t kPlainFileLockOffset = 0x40000001;
inline constexpr int64_t kPlainFileLockLength = 0x3FFFFFFD;

struct Field {
  Table* table = nullptr;
  DbfField dbf;
};

struct Tag {
  Index* index = nullptr;
  std::string name;
  Field* key_field = nullptr;  // nullptr when the key is not a plain field
};

struct Index {
  Table* table = nullptr;
  std::string path_text;
  CdxFile cdx;
  std::vector<std::unique_ptr<Tag>> tags;
  bool unsynced = false;  // written since the last fsync
};

// Blocks of the data file kept during a scan in tag order, so that a warm
// scan reads memory instead of making one read call per record. Started by
// table_go_first on a tag and given up by anything that moves records (a
// pack, a repair, another tag). Our own record writes go through into the
// blocks. Another program's change is seen from its next index update on
// (the index header's change mark, compared whenever the cursor reads an
// index page) or from the next go-to-first; an in-place rewrite of a record
// by another program during the scan may thus be seen as it stood when the
// scan began, as if the scan had read that record first.
struct ScanCache {
  bool active = false;
  uint8_t index_mark[8] = {};       // CDX bytes 4-11 when the blocks were read
  std::vector<std::string> blocks;  // by block number; empty when not read
  size_t bytes = 0;                 // held in all blocks
  size_t block_limit = 0;           // blocks the file had at the start
  // Buffers of blocks given up, kept for the next scan: the pages of a
  // buffer that is used again need no fresh mapping and zeroing.
  std::vector<std::string> spare;
};
inline constexpr size_t kScanBlockSize = 64 * 1024;
inline constexpr size_t kScanCacheLimit = size_t(256) << 20;
// An index file up to this size is read whole when a scan in tag order
// starts, so the scan reads no leaf and takes no lock of its own.
inline constexpr int64_t kIndexImageLimit = int64_t(64) << 20;

struct Table {
  Engine* engine = nullptr;
  std::string base_name;  // "FILES": names the journal and production index
  std::string dbf_path;
  std::string journal_path;
  dos::File dbf;
  dos::File journal;      // opened on the first change
  DbfHeader header;
  std::vector<std::unique_ptr<Field>> fields;
  std::vector<std::unique_ptr<Index>> indexes;

  std::string record;     // current record buffer, record_length bytes
  std::string original;   // the record as read, to see key changes
  uint32_t recno = 0;     // current record, 0 when none
  bool changed = false;   // buffer differs from the file
  bool appending = false; // buffer started by table_start_append
  bool unsynced = false;  // data written since the last fsync

  Tag* selected = nullptr;
  CdxCursor cursor;
  bool cursor_valid = false;
  ScanCache scan_cache;

  // Locks the program holds across calls (table_lock_appends,
  // table_lock_record): the engine's own operations take these locks again
  // (the same open file owns them, so that never conflicts) but leave
  // releasing them to the program.
  bool appends_held = false;
  uint32_t held_record = 0;  // 0 when none
};

// Gives up the scan blocks (the next scan in tag order starts anew).
void drop_scan_cache(Table* table);

// Releases the append (header) lock after an operation of the engine,
// unless the program holds it (table_lock_appends).
void release_header_lock(Table* table);

// Sets the error state (first error wins) and shows the message when
// `report`. Returns `code`.
int raise_error(Engine* engine, int code, bool report, std::string_view detail);

// A byte-range lock tried Settings::lock_attempts times in all, waiting for
// the next clock second between tries. False when refused every time.
bool lock_range(const Table* table, const dos::File& file, int64_t offset,
                int64_t length, dos::LockKind kind);

// Whole-record I/O at record number `recno` (1-based).
int read_record(Table* table, uint32_t recno, std::string* buffer);
int write_bytes(Table* table, const dos::File& file, const void* data,
                size_t size, int64_t offset);
// Writes the header prefix with `count` records and today's date.
int write_header_count(Table* table, uint32_t count);
// File size of the data file, or -1 (error raised).
int64_t data_file_size(Table* table);

// The key of `tag` in `record` (the key field's bytes).
std::string key_of(const Tag& tag, const std::string& record);

// Rebuilds every tag of `index` from the records in the data file; the
// caller holds the append lock and the index lock.
int rebuild_index(Table* table, Index* index);
// Rebuild of an index file given by path and tag specs (used by repair
// before any index is attached). Missing file: nothing to do.
int rebuild_index_file(Table* table, const std::string& path,
                       const std::vector<CdxTagSpec>& specs);

// ---------------------------------------------------------------- journal
//
// The journal (NAME.JNL) is written only by a process that holds the
// table's append lock, and names the change in progress. Because every
// change runs under that lock, anyone who holds the lock and finds a state
// other than kIdle knows its writer died, and repairs before going on.
//
// Pack invariant (kPackMoving): records [0, write) of the file are the kept
// records of source records [0, read) in their order, except the last
// `pending` of them, whose bytes are in the journal's chunk copy; source
// records [read, count) are untouched. Every step is therefore redone
// safely from the journal, however many times it is interrupted.
enum class JournalState : uint8_t {
  kIdle = 0,
  kAppending = 1,     // a record is being added; index may lack it
  kIndexStale = 2,    // the index must be rebuilt from the records
  kPackMoving = 3,    // see the invariant above
  kPackCutting = 4,   // compaction done: count is `write`, file to be cut
  kPackIndexing = 5,  // file final; every index to be rebuilt
};

struct JournalEntry {
  JournalState state = JournalState::kIdle;
  uint32_t read = 0;   // kPackMoving: next source record (0-based)
  uint32_t write = 0;  // kPackMoving/kPackCutting: records kept so far
  uint32_t count = 0;  // records in the file when the change began
  uint32_t pending = 0;  // kPackMoving: records of the journal's chunk copy
                         // still to be written at index write - pending
  std::vector<CdxTagSpec> tags;  // of the production index, to rebuild it
};

inline constexpr int64_t kJournalChunkOffset = 4096;

int journal_read(Table* table, JournalEntry* entry);
// The redo copy of a chunk of moved records.
int journal_write_chunk(Table* table, const std::string& bytes);
int journal_read_chunk(Table* table, size_t size, std::string* bytes);
int journal_write(Table* table, const JournalEntry& entry);
// Compact form: state, read and write only (the rest unchanged).
int journal_progress(Table* table, const JournalEntry& entry);

// Under the append lock: when the journal names an unfinished change,
// finishes it (a pack is completed, the index rebuilt). Takes the
// whole-file locks and (unless `indexes_locked`) the index locks it needs.
int repair_if_needed(Table* table, bool indexes_locked);

// Tag specs of the production index as the journal keeps them.
std::vector<CdxTagSpec> production_tag_specs(Table* table);

}  // namespace xbase
