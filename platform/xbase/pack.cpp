// Pack (marked records removed in place, every index rebuilt) and the
// repair of changes a dead process left unfinished.
//
// The pack rewrites the data file in place, since other processes keep it
// open and their handles must stay valid. It runs under the append lock,
// the whole-file lock (both lock schemes of the FoxPro-family programs) and
// the index locks, in three journaled steps:
//   moving    kept records are copied down, chunk by chunk; each chunk goes
//             first into the journal (a redo copy), then into the table;
//   cutting   the header gets the new count, the file is cut after the last
//             kept record and ends with 0x1A;
//   indexing  every index is rebuilt from the records.
// Each step can be redone from the journal, so a pack killed at any
// instant is finished by the next process that takes the append lock.
#include <algorithm>

#include "platform/xbase/table_internal.h"

namespace xbase {
namespace {

constexpr size_t kChunkBytes = 1u << 20;

struct HeldLocks {
  Table* table;
  bool file = false;
  bool plain = false;
  bool indexes = false;
  explicit HeldLocks(Table* t) : table(t) {}
  ~HeldLocks() {
    if (indexes)
      for (auto& index : table->indexes) dos::unlock(index->cdx.file, kIndexLockOffset, 1);
    if (plain) dos::unlock(table->dbf, kPlainHeaderLockOffset, 1 + kPlainFileLockLength);
    if (file) dos::unlock(table->dbf, kFileLockOffset, kFileLockLength);
  }
};

// Whole-file locks of both schemes and the index locks; the caller holds
// the append lock. Locks already held by this table are simply kept.
int lock_for_pack(Table* t, HeldLocks* held, bool indexes_locked) {
  if (!lock_range(t, t->dbf, kFileLockOffset, kFileLockLength, dos::LockKind::kExclusive))
    return kErrLock;
  held->file = true;
  if (!lock_range(t, t->dbf, kPlainHeaderLockOffset, 1 + kPlainFileLockLength,
                  dos::LockKind::kExclusive))
    return kErrLock;
  held->plain = true;
  if (indexes_locked) return kOk;
  for (auto& index : t->indexes)
    if (!lock_range(t, index->cdx.file, kIndexLockOffset, 1, dos::LockKind::kExclusive))
      return kErrLock;
  held->indexes = true;
  return kOk;
}

// Writes the chunk copy in the journal to its place in the table.
int apply_pending(Table* t, JournalEntry* e) {
  if (e->pending == 0) return kOk;
  const size_t rl = t->header.record_length;
  std::string bytes;
  int rc = journal_read_chunk(t, size_t(e->pending) * rl, &bytes);
  if (rc != kOk) return rc;
  rc = write_bytes(t, t->dbf, bytes.data(), bytes.size(),
                   dbf_record_offset(t->header, e->write - e->pending + 1));
  if (rc != kOk) return rc;
  e->pending = 0;
  return journal_progress(t, *e);
}

// The moving step, from wherever the journal says it stands.
int move_records(Table* t, JournalEntry* e) {
  const size_t rl = t->header.record_length;
  const uint32_t chunk = uint32_t(std::max<size_t>(1, kChunkBytes / rl));
  int rc = apply_pending(t, e);
  std::string source, kept;
  while (rc == kOk && e->read < e->count) {
    uint32_t n = std::min(chunk, e->count - e->read);
    source.resize(size_t(n) * rl);
    if (dos::read_at(t->dbf, source.data(), source.size(),
                     dbf_record_offset(t->header, e->read + 1)) != ssize_t(source.size()))
      return raise_error(t->engine, kErrRead, true, t->dbf_path);
    kept.clear();
    for (uint32_t i = 0; i < n; ++i)
      if (source[size_t(i) * rl] != '*') kept.append(source, size_t(i) * rl, rl);
    uint32_t kept_count = uint32_t(kept.size() / rl);
    if (e->read == e->write && kept_count == n) {
      // Nothing removed so far: the records stay where they are.
      e->read += n;
      e->write += n;
      continue;
    }
    rc = journal_write_chunk(t, kept);
    if (rc != kOk) break;
    e->read += n;
    e->write += kept_count;
    e->pending = kept_count;
    rc = journal_progress(t, *e);
    if (rc == kOk) rc = apply_pending(t, e);
  }
  if (rc == kOk) {
    e->state = JournalState::kPackCutting;
    rc = journal_progress(t, *e);
  }
  return rc;
}

int cut_file(Table* t, JournalEntry* e) {
  const int64_t end = dbf_record_offset(t->header, e->write + 1);
  int rc = write_header_count(t, e->write);
  if (rc == kOk && !dos::truncate_file(t->dbf, end))
    rc = raise_error(t->engine, kErrWrite, true, t->dbf_path);
  const char eof = char(kDbfEndOfFile);
  if (rc == kOk) rc = write_bytes(t, t->dbf, &eof, 1, end);
  if (rc == kOk && !dos::sync_file(t->dbf)) rc = raise_error(t->engine, kErrWrite, true, t->dbf_path);
  if (rc == kOk) {
    e->state = JournalState::kPackIndexing;
    rc = journal_progress(t, *e);
  }
  return rc;
}

// Rebuilds every attached index, and the production index file when it is
// not attached (repair at open, before the program attaches it).
int rebuild_all(Table* t, const JournalEntry& e) {
  bool production_attached = false;
  std::string production = t->base_name + ".CDX";
  int rc = kOk;
  for (auto& index : t->indexes) {
    if (dos::equal_ignore_case(index->path_text, production)) production_attached = true;
    if (rc == kOk) rc = rebuild_index(t, index.get());
    if (rc == kOk && !dos::sync_file(index->cdx.file))
      rc = raise_error(t->engine, kErrWrite, true, index->path_text);
    index->unsynced = false;
  }
  if (rc == kOk && !production_attached && !e.tags.empty())
    rc = rebuild_index_file(t, production, e.tags);
  return rc;
}

// After an append or record write that did not finish: the header count
// is set from the whole records present, a torn record is cut off.
int settle_count(Table* t) {
  int64_t size = data_file_size(t);
  if (size < 0) return kErrRead;
  uint32_t count = dbf_records_in_size(t->header, size);
  const int64_t end = dbf_record_offset(t->header, count + 1);
  int rc = kOk;
  if (size != end && size != end + 1) {
    if (!dos::truncate_file(t->dbf, end)) return raise_error(t->engine, kErrWrite, true, t->dbf_path);
    const char eof = char(kDbfEndOfFile);
    rc = write_bytes(t, t->dbf, &eof, 1, end);
  }
  if (rc == kOk) rc = write_header_count(t, count);
  if (rc == kOk && !dos::sync_file(t->dbf)) rc = raise_error(t->engine, kErrWrite, true, t->dbf_path);
  return rc;
}

// The numbers of a pack journal must fit this table as it stands: a
// damaged or foreign journal would otherwise "finish" a pack by cutting
// off live records or writing far past the end of the file.
bool journal_fits_table(Table* t, const JournalEntry& e) {
  if (e.state != JournalState::kPackMoving && e.state != JournalState::kPackCutting)
    return true;
  int64_t size = dos::file_size(t->dbf);
  if (size < 0) return false;
  const uint32_t in_file = dbf_records_in_size(t->header, size);
  const uint32_t chunk =
      uint32_t(std::max<size_t>(1, kChunkBytes / t->header.record_length));
  if (e.state == JournalState::kPackCutting) return e.write <= e.count && e.write <= in_file;
  return e.write <= e.read && e.read <= e.count && e.count <= in_file &&
         e.pending <= e.write && e.pending <= chunk;
}

int finish(Table* t, JournalEntry* e) {
  if (!journal_fits_table(t, *e))
    return raise_error(t->engine, kErrDataFile, true,
                       t->journal_path + " (damaged journal: it does not fit the table)");
  int rc = kOk;
  switch (e->state) {
    case JournalState::kIdle:
      return kOk;
    case JournalState::kAppending:
    case JournalState::kIndexStale:
      rc = settle_count(t);
      break;
    case JournalState::kPackMoving:
      rc = move_records(t, e);
      if (rc == kOk) rc = cut_file(t, e);
      break;
    case JournalState::kPackCutting:
      rc = cut_file(t, e);
      break;
    case JournalState::kPackIndexing:
      break;
  }
  if (rc == kOk) rc = rebuild_all(t, *e);
  if (rc == kOk) {
    e->state = JournalState::kIdle;
    e->pending = 0;
    rc = journal_progress(t, *e);
  }
  return rc;
}

}  // namespace

int repair_if_needed(Table* t, bool indexes_locked) {
  JournalEntry e;
  int rc = journal_read(t, &e);
  if (rc != kOk || e.state == JournalState::kIdle) return rc;
  drop_scan_cache(t);  // records may move or go
  if (t->engine->settings.read_only)
    return raise_error(t->engine, kErrDataFile, true,
                       t->dbf_path + " (an interrupted change needs a writable open)");
  if (e.tags.empty()) e.tags = production_tag_specs(t);
  HeldLocks held(t);
  rc = lock_for_pack(t, &held, indexes_locked);
  if (rc != kOk) return rc;
  return finish(t, &e);
}

int table_pack(Table* t) {
  if (t->engine->settings.read_only) return kErrParameter;
  t->appending = false;
  t->changed = t->changed && t->recno != 0;
  // A changed current record (a mark, typically) is written first.
  if (t->changed) {
    int rc = table_flush(t);
    if (rc != kOk) return rc;
  }
  if (!lock_range(t, t->dbf, kHeaderLockOffset, 1, dos::LockKind::kExclusive))
    return kErrLock;
  drop_scan_cache(t);  // records move
  int rc;
  {
    HeldLocks held(t);
    rc = lock_for_pack(t, &held, false);
    JournalEntry pending;
    if (rc == kOk) rc = journal_read(t, &pending);
    if (rc == kOk && pending.state != JournalState::kIdle) {
      if (pending.tags.empty()) pending.tags = production_tag_specs(t);
      rc = finish(t, &pending);
    }
    int64_t size = rc == kOk ? data_file_size(t) : -1;
    if (rc == kOk && size < 0) rc = kErrRead;
    if (rc == kOk) {
      JournalEntry e;
      e.state = JournalState::kPackMoving;
      e.count = dbf_records_in_size(t->header, size);
      e.tags = production_tag_specs(t);
      rc = journal_write(t, e);
      if (rc == kOk) rc = finish(t, &e);
    }
  }
  release_header_lock(t);
  t->recno = 0;
  t->changed = false;
  t->cursor_valid = false;
  t->record.assign(t->header.record_length, ' ');
  return rc;
}

}  // namespace xbase
