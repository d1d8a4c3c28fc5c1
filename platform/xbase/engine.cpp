// Instances, opening and creating tables and indexes, the record buffer,
// moving through a table, appends and record writes. Pack and the repair of
// interrupted changes are in pack.cpp, the journal in journal.cpp.
//
// Lock order, everywhere: append lock (DBF 0x7FFFFFFE), then whole-file
// lock, then the index lock of each attached index (CDX 0x7FFFFFFE); a
// record lock is taken alone or before index locks. Every lock is tried
// with the instance's attempt limit, so a conflict ends in kErrLock and
// never in a hang.
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/xbase/table_internal.h"

namespace xbase {
namespace {

constexpr size_t kTagNameLength = 10;

std::vector<Engine*>& live_engines() {
  static std::vector<Engine*> engines;
  return engines;
}

// ------------------------------------------------------------ scan blocks

bool read_index_mark(const Index& index, uint8_t mark[8]) {
  return dos::read_at(index.cdx.file, mark, 8, 4) == 8;
}

void forget_block(ScanCache* c, size_t block) {
  c->bytes -= c->blocks[block].size();
  std::string().swap(c->blocks[block]);
}

// Starts the blocks of a scan in tag order; the caller holds the index lock.
void start_scan_cache(Table* t, const Index& index) {
  drop_scan_cache(t);
  ScanCache& c = t->scan_cache;
  int64_t size = dos::file_size(t->dbf);
  if (t->engine->settings.lock_on_read || size < 0 || !read_index_mark(index, c.index_mark))
    return;  // reads stay direct
  c.block_limit = size_t(size) / kScanBlockSize + 1;
  c.active = true;
}

// While the cursor holds the index lock after reading an index page: an
// index changed by anyone since the blocks were read makes them old.
void check_scan_cache(Table* t, const Index& index) {
  ScanCache& c = t->scan_cache;
  uint8_t mark[8];
  if (!c.active) return;
  if (!read_index_mark(index, mark)) {
    drop_scan_cache(t);
    return;
  }
  if (memcmp(mark, c.index_mark, sizeof mark) == 0) return;
  memcpy(c.index_mark, mark, sizeof mark);
  c.blocks.clear();
  c.bytes = 0;
}

// Copies `size` bytes at `offset` of the data file from the scan blocks,
// reading a block when it is not held. False when the blocks cannot serve
// (beyond the file as it was, or past a block's end when it was read: the
// file may have grown since), and the caller reads directly.
bool read_through_cache(Table* t, int64_t offset, char* out, size_t size) {
  ScanCache& c = t->scan_cache;
  while (size > 0) {
    size_t block = size_t(offset) / kScanBlockSize;
    size_t within = size_t(offset) % kScanBlockSize;
    size_t n = std::min(size, kScanBlockSize - within);
    if (block >= c.block_limit) return false;
    if (block >= c.blocks.size()) c.blocks.resize(c.block_limit);
    if (c.blocks[block].empty()) {
      if (c.bytes + kScanBlockSize > kScanCacheLimit) {
        for (std::string& held : c.blocks)
          if (held.capacity() >= kScanBlockSize) c.spare.push_back(std::move(held));
        c.blocks.assign(c.block_limit, std::string());
        c.bytes = 0;
      }
      std::string& b = c.blocks[block];
      if (!c.spare.empty()) {
        b = std::move(c.spare.back());
        c.spare.pop_back();
      }
      b.resize(kScanBlockSize);
      ssize_t got = dos::read_at(t->dbf, b.data(), kScanBlockSize,
                                 int64_t(block) * int64_t(kScanBlockSize));
      b.resize(got > 0 ? size_t(got) : 0);
      c.bytes += b.size();
    }
    const std::string& b = c.blocks[block];
    if (within + n > b.size()) {
      if (!b.empty()) forget_block(&c, block);
      return false;
    }
    memcpy(out, b.data() + within, n);
    out += n;
    offset += int64_t(n);
    size -= n;
  }
  return true;
}

// Asks the processor to fetch a record a few keys ahead of the cursor from
// the blocks held: tag order jumps around the file, and a scan would
// otherwise wait on memory for every record.
void prefetch_ahead(const Table* t) {
  const ScanCache& c = t->scan_cache;
  const CdxCursor& cursor = t->cursor;
  constexpr size_t kAhead = 4;
  if (!c.active || cursor.position + kAhead >= cursor.leaf_keys.size()) return;
  int64_t offset = dbf_record_offset(t->header, cursor.leaf_keys[cursor.position + kAhead].recno);
  size_t block = size_t(offset) / kScanBlockSize;
  size_t within = size_t(offset) % kScanBlockSize;
  if (block >= c.blocks.size() || within + t->header.record_length > c.blocks[block].size())
    return;
  for (size_t at = 0; at < t->header.record_length; at += 64)
    __builtin_prefetch(c.blocks[block].data() + within + at);
}

// Our own writes to the data file go into the blocks held, so the scan
// sees them; a block that the write runs past the end of is given up.
void write_through_cache(Table* t, const void* data, size_t size, int64_t offset) {
  ScanCache& c = t->scan_cache;
  if (!c.active) return;
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    size_t block = size_t(offset) / kScanBlockSize;
    size_t within = size_t(offset) % kScanBlockSize;
    size_t n = std::min(size, kScanBlockSize - within);
    if (block < c.blocks.size() && !c.blocks[block].empty()) {
      std::string& b = c.blocks[block];
      if (within + n <= b.size())
        memcpy(b.data() + within, in, n);
      else
        forget_block(&c, block);
    }
    in += n;
    offset += int64_t(n);
    size -= n;
  }
}

// Waits until the clock reaches its next whole second. Real time, not
// scaled like the programs' fixed pauses: the wait is for another program
// to let go of its lock, and that program takes real time.
void wait_next_second() {
  int64_t ms = dos::wall_clock_ns() / 1000000;
  int64_t within = ms % 1000;
  if (within < 0) within += 1000;
  dos::sleep_real_ms(int(1000 - within));
}

bool has_extension(std::string_view name) {
  size_t slash = name.find_last_of("/\\:");
  size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos &&
         (slash == std::string_view::npos || dot > slash);
}

std::string strip_extension(std::string_view name) {
  if (!has_extension(name)) return std::string(name);
  return std::string(name.substr(0, name.find_last_of('.')));
}

// Creates `path` exclusively and writes `bytes` into it, synced. A file
// that could not be written whole is removed again. False with errno (the
// operating system's reason; EEXIST when the name is taken).
bool create_whole_file(const std::string& path, const std::string& bytes) {
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kCreateNew, dos::Share::kExclusive, &file))
    return false;
  ssize_t put = dos::write_at(file, bytes.data(), bytes.size(), 0);
  bool ok = put == ssize_t(bytes.size()) && dos::sync_file(file);
  int why = ok ? 0 : (put >= 0 && put < ssize_t(bytes.size()) ? ENOSPC : errno);
  dos::close_file(&file);
  if (!ok) {
    dos::remove_file(path);
    errno = why;
  }
  return ok;
}

// Writes a new file whole and synced under a temporary name beside `path`
// and only then gives it its real name: a process killed while creating a
// table leaves no empty or half-written table that every later open would
// reject. Without `replace` an existing file of that name makes it fail
// (the name is taken by a hard link, which never replaces anything); on a
// file system without hard links (FAT, some network shares) the file is
// created under its own name instead.
bool publish_new_file(const std::string& path, const std::string& bytes, bool replace) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%04X%X", unsigned(dos::process_number()),
                  unsigned(attempt));
    std::string temp = path + suffix;
    if (!create_whole_file(temp, bytes)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (replace) {
      bool renamed = dos::rename_file(temp, path);
      int why = errno;
      if (!renamed) dos::remove_file(temp);
      errno = why;
      return renamed;
    }
    bool linked = dos::link_file(temp, path);
    int why = errno;
    bool links_unsupported = !linked && (why == EPERM || why == EOPNOTSUPP || why == ENOSYS);
    dos::remove_file(temp);
    errno = why;
    return linked || (links_unsupported && create_whole_file(path, bytes));
  }
  errno = EEXIST;
  return false;
}

// True when an open of `path` that failed with EACCES was refused by
// another opener's share mode rather than by the file's permissions: the
// same open without a share mode goes through. (A read-only probe refuses
// anything but a regular file, so it never waits on a pipe.)
bool refused_by_sharing(std::string_view path, dos::OpenMode mode) {
  dos::File probe;
  dos::OpenMode probe_mode = mode == dos::OpenMode::kRead ? dos::OpenMode::kReadFile : mode;
  if (!dos::open_file(path, probe_mode, dos::Share::kNoFlock, &probe)) return false;
  dos::close_file(&probe);
  return true;
}

enum class OpenResult { kOpened, kRefusedByLock, kFailed };

// Opens with the share mode of the settings. A share conflict (another
// process has the file exclusive, or we want it exclusive and others have
// it open) is a lock refusal and is tried like one, Settings::lock_attempts
// times in all. Any other failure (missing, permissions, a read-only file
// system, not a file) would not go away by waiting and ends the open at
// once, with the operating system's reason in `*os_error`.
OpenResult open_shared(const Engine* engine, std::string_view path, dos::OpenMode mode,
                       dos::Share share, dos::File* file, int* os_error) {
  int attempts = std::max(1, engine->settings.lock_attempts);
  for (int i = 0;; ++i) {
    if (dos::open_file(path, mode, share, file)) return OpenResult::kOpened;
    *os_error = errno;
    if (*os_error != EACCES || share == dos::Share::kNoFlock ||
        !refused_by_sharing(path, mode))
      return OpenResult::kFailed;
    if (i + 1 >= attempts) {
      *os_error = EWOULDBLOCK;
      return OpenResult::kRefusedByLock;
    }
    wait_next_second();
  }
}

// The message of a failed open: a lock refusal as for any other lock, the
// rest with the system's reason.
void report_open_failure(Engine* engine, OpenResult result, const std::string& path) {
  if (result == OpenResult::kRefusedByLock)
    raise_error(engine, kErrLock, true, path);
  else
    raise_error(engine, kErrOpen, true, with_os_reason(path, engine->os_error));
}

dos::Share share_of(const Engine* engine) {
  return engine->settings.exclusive ? dos::Share::kExclusive
                                    : dos::Share::kDenyNone;
}

// The locks an open takes to see a consistent header and index: shared
// for a read-only open (a file opened for reading cannot hold an exclusive
// lock); it changes nothing then, and still waits out a writer.
dos::LockKind open_lock_kind(const Engine* engine) {
  return engine->settings.read_only ? dos::LockKind::kShared : dos::LockKind::kExclusive;
}

void unlock_header(Table* t) { release_header_lock(t); }

void unlock_indexes(Table* t) {
  for (auto& index : t->indexes)
    dos::unlock(index->cdx.file, kIndexLockOffset, 1);
}

// Takes the index lock of every attached index and reloads each index's
// header and tag directory, so changes of other processes are seen.
int lock_indexes(Table* t) {
  for (size_t i = 0; i < t->indexes.size(); ++i) {
    Index* index = t->indexes[i].get();
    if (!lock_range(t, index->cdx.file, kIndexLockOffset, 1,
                    dos::LockKind::kExclusive)) {
      for (size_t j = 0; j < i; ++j)
        dos::unlock(t->indexes[j]->cdx.file, kIndexLockOffset, 1);
      return kErrLock;
    }
  }
  return kOk;
}

// The locks of a change that touches the indexes: the append (header)
// lock, then every index lock. On failure none is held.
int lock_for_index_change(Table* t) {
  if (!lock_range(t, t->dbf, kHeaderLockOffset, 1, dos::LockKind::kExclusive))
    return kErrLock;
  int rc = lock_indexes(t);
  if (rc != kOk) unlock_header(t);
  return rc;
}

int reload_index(Table* t, Index* index) {
  CdxFile fresh;
  fresh.file = index->cdx.file;
  int rc = cdx_load(index->cdx.file, &fresh);
  if (rc != kOk) return raise_error(t->engine, kErrIndexFile, true, index->path_text);
  index->cdx.tags = std::move(fresh.tags);
  return kOk;
}

int bind_tags(Table* t, Index* index) {
  index->tags.clear();
  for (const CdxTag& ct : index->cdx.tags) {
    auto tag = std::make_unique<Tag>();
    tag->index = index;
    tag->name = ct.definition.name;
    for (auto& f : t->fields) {
      if (dos::equal_ignore_case(f->dbf.name, ct.definition.key_expression) &&
          f->dbf.type == 'C' && f->dbf.width == ct.definition.key_length)
        tag->key_field = f.get();
    }
    if (tag->key_field == nullptr) return kErrIndexFile;
    index->tags.push_back(std::move(tag));
  }
  return kOk;
}

int load_header(Table* t, std::string* why) {
  int64_t size = dos::file_size(t->dbf);
  if (size < 0) return kErrRead;
  size_t want = size_t(std::min<int64_t>(size, 65535 + 1));
  std::string bytes(want, '\0');
  ssize_t got = dos::read_at(t->dbf, bytes.data(), want, 0);
  if (got < 0) return kErrRead;
  if (!dbf_parse_header(reinterpret_cast<const uint8_t*>(bytes.data()),
                        size_t(got), &t->header, why))
    return kErrDataFile;
  return kOk;
}

void bind_fields(Table* t) {
  t->fields.clear();
  for (const DbfField& f : t->header.fields) {
    auto field = std::make_unique<Field>();
    field->table = t;
    field->dbf = f;
    t->fields.push_back(std::move(field));
  }
  t->record.assign(t->header.record_length, ' ');
  t->original = t->record;
}

void close_table_files(Table* t) {
  for (auto& index : t->indexes) dos::close_file(&index->cdx.file);
  t->indexes.clear();
  dos::close_file(&t->dbf);
  dos::close_file(&t->journal);
}

void forget_table(Table* t) {
  auto& tables = t->engine->tables;
  tables.erase(std::remove(tables.begin(), tables.end(), t), tables.end());
  close_table_files(t);
  delete t;
}

bool valid_field_spec(const FieldSpec& f) {
  if (f.name.empty() || f.name.size() > 10) return false;
  for (char c : f.name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  if (f.type == 'C') return f.width >= 1 && f.width <= 254 && f.decimals == 0;
  if (f.type == 'N')
    return f.width >= 1 && f.width <= 20 && f.decimals >= 0 &&
           (f.decimals == 0 || f.decimals <= f.width - 2);
  return false;
}

// Reads every record's keys for `specs`, in chunks.
int collect_keys(Table* t, const std::vector<const Field*>& key_fields,
                 std::vector<std::vector<CdxKey>>* keys) {
  int64_t size = data_file_size(t);
  if (size < 0) return kErrRead;
  uint32_t count = dbf_records_in_size(t->header, size);
  keys->assign(key_fields.size(), {});
  for (auto& k : *keys) k.reserve(count);
  const size_t rl = t->header.record_length;
  const uint32_t chunk = uint32_t(std::max<size_t>(1, (4u << 20) / rl));
  std::string buffer;
  for (uint32_t first = 1; first <= count; first += chunk) {
    uint32_t n = std::min(chunk, count - first + 1);
    buffer.resize(size_t(n) * rl);
    ssize_t got = dos::read_at(t->dbf, buffer.data(), buffer.size(),
                               dbf_record_offset(t->header, first));
    if (got != ssize_t(buffer.size()))
      return raise_error(t->engine, kErrRead, true, t->dbf_path);
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = buffer.data() + size_t(i) * rl;
      for (size_t k = 0; k < key_fields.size(); ++k) {
        const DbfField& f = key_fields[k]->dbf;
        (*keys)[k].push_back(CdxKey{std::string(rec + f.offset, size_t(f.width)),
                                    first + i});
      }
    }
  }
  return kOk;
}

// Checks that every tag of a freshly opened index holds each record
// number exactly once. False means the index is out of step with the table
// (a program that appended without keeping it, or a lost update).
int index_matches_records(Table* t, Index* index, bool* matches) {
  *matches = true;
  int64_t size = data_file_size(t);
  if (size < 0) return kErrRead;
  uint32_t count = dbf_records_in_size(t->header, size);
  std::vector<CdxKey> keys;
  keys.reserve(count);  // one allocation, not a doubling series of copies
  for (size_t tag = 0; tag < index->cdx.tags.size(); ++tag) {
    int rc = cdx_read_all(index->cdx, int(tag), &keys);
    if (rc != kOk) return kErrIndexFile;
    if (keys.size() != count) {
      *matches = false;
      return kOk;
    }
    std::vector<bool> seen(size_t(count) + 1, false);
    for (const CdxKey& k : keys) {
      if (k.recno == 0 || k.recno > count || seen[k.recno]) {
        *matches = false;
        return kOk;
      }
      seen[k.recno] = true;
    }
  }
  return kOk;
}

int load_current(Table* t, uint32_t recno) {
  int rc = read_record(t, recno, &t->record);
  if (rc != kOk) {
    t->recno = 0;
    return rc;
  }
  t->recno = recno;
  t->original = t->record;
  t->changed = false;
  return kOk;
}

// Next record number from the tag cursor, taking the shared index lock
// only when the cursor has to read a new leaf.
int cursor_next(Table* t, uint32_t* recno) {
  CdxCursor& c = t->cursor;
  CdxKey key;
  bool needs_page = cdx_cursor_needs_file(c);
  const dos::File& file = t->selected->index->cdx.file;
  if (needs_page && !lock_range(t, file, kIndexLockOffset, 1, dos::LockKind::kShared))
    return kErrLock;
  int rc = cdx_cursor_next(&c, &key);
  if (needs_page) {
    check_scan_cache(t, *t->selected->index);
    dos::unlock(file, kIndexLockOffset, 1);
  }
  if (rc == kEnd) return kEnd;
  if (rc != kOk) return raise_error(t->engine, kErrIndexFile, true, t->selected->index->path_text);
  prefetch_ahead(t);
  *recno = key.recno;
  return kOk;
}

bool key_changed(const Table* t) {
  for (const auto& index : t->indexes)
    for (const auto& tag : index->tags)
      if (key_of(*tag, t->record) != key_of(*tag, t->original)) return true;
  return false;
}

// Under the record's lock: the bytes at the record's place are still the
// record as this table read it. Another program's pack may since have moved
// a different record there or cut the file before it, and another program's
// write may have changed it; writing then would overwrite a record that is
// not ours (or leave bytes past the end), so the write is refused like one
// refused by a lock.
bool record_still_in_place(Table* t, int64_t offset) {
  std::string on_disk(t->original.size(), '\0');
  return dos::read_at(t->dbf, on_disk.data(), on_disk.size(), offset) ==
             ssize_t(on_disk.size()) &&
         on_disk == t->original;
}

// Writes the changed current record in place (not for a started append).
int write_current(Table* t) {
  if (!t->changed || t->appending || t->recno == 0) return kOk;
  t->changed = false;
  if (t->engine->settings.read_only) return kErrParameter;
  const int64_t offset = dbf_record_offset(t->header, t->recno);
  if (!key_changed(t)) {
    const bool held = t->held_record == t->recno;
    if (!held && !lock_range(t, t->dbf, record_lock_offset(t->recno), 1,
                             dos::LockKind::kExclusive))
      return kErrLock;
    int rc = record_still_in_place(t, offset)
                 ? write_bytes(t, t->dbf, t->record.data(), t->record.size(), offset)
                 : kErrLock;
    if (!held) dos::unlock(t->dbf, record_lock_offset(t->recno), 1);
    t->original = t->record;
    return rc;
  }
  // A key field changed: the tags get rebuilt, under the append and index
  // locks, with the journal saying so until they are.
  int rc = lock_for_index_change(t);
  if (rc != kOk) return rc;
  rc = repair_if_needed(t, true);
  const bool held = t->held_record == t->recno;
  if (rc == kOk && lock_range(t, t->dbf, record_lock_offset(t->recno), 1,
                              dos::LockKind::kExclusive)) {
    if (!record_still_in_place(t, offset)) {
      if (!held) dos::unlock(t->dbf, record_lock_offset(t->recno), 1);
      unlock_indexes(t);
      unlock_header(t);
      t->original = t->record;
      return kErrLock;
    }
    JournalEntry entry;
    entry.state = JournalState::kIndexStale;
    entry.tags = production_tag_specs(t);
    rc = journal_write(t, entry);
    if (rc == kOk) rc = write_bytes(t, t->dbf, t->record.data(), t->record.size(), offset);
    if (!held) dos::unlock(t->dbf, record_lock_offset(t->recno), 1);
    for (auto& index : t->indexes)
      if (rc == kOk) rc = rebuild_index(t, index.get());
    if (rc == kOk) {
      entry.state = JournalState::kIdle;
      rc = journal_progress(t, entry);
    }
  } else if (rc == kOk) {
    rc = kErrLock;
  }
  unlock_indexes(t);
  unlock_header(t);
  t->original = t->record;
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- helpers

void release_header_lock(Table* t) {
  if (!t->appends_held) dos::unlock(t->dbf, kHeaderLockOffset, 1);
}

void drop_scan_cache(Table* t) {
  ScanCache& c = t->scan_cache;
  std::vector<std::string> spare = std::move(c.spare);
  for (std::string& block : c.blocks)
    if (block.capacity() >= kScanBlockSize) spare.push_back(std::move(block));
  c = ScanCache{};
  c.spare = std::move(spare);
}

namespace {
ErrorReporter error_reporter = nullptr;
}  // namespace

int raise_error(Engine* engine, int code, bool report, std::string_view detail) {
  if (engine->error >= 0) engine->error = code;
  if (report && error_reporter != nullptr) error_reporter(code, detail);
  return code;
}

bool lock_range(const Table* table, const dos::File& file, int64_t offset,
                int64_t length, dos::LockKind kind) {
  int attempts = std::max(1, table->engine->settings.lock_attempts);
  for (int i = 0;; ++i) {
    if (dos::try_lock(file, offset, length, kind)) return true;
    if (errno != EAGAIN || i + 1 >= attempts) return false;
    wait_next_second();
  }
}

int read_record(Table* t, uint32_t recno, std::string* buffer) {
  const size_t rl = t->header.record_length;
  buffer->resize(rl);
  bool locked = false;
  if (t->engine->settings.lock_on_read) {
    if (!lock_range(t, t->dbf, record_lock_offset(recno), 1, dos::LockKind::kShared))
      return kErrLock;
    locked = true;
  }
  const int64_t offset = dbf_record_offset(t->header, recno);
  if (!locked && t->scan_cache.active && read_through_cache(t, offset, buffer->data(), rl))
    return kOk;
  ssize_t got = dos::read_at(t->dbf, buffer->data(), rl, offset);
  if (locked) dos::unlock(t->dbf, record_lock_offset(recno), 1);
  if (got < 0) return raise_error(t->engine, kErrRead, true, t->dbf_path);
  // An index pointing past the end of the table is out of step with it.
  if (size_t(got) != rl) return raise_error(t->engine, kErrIndexFile, true, t->dbf_path);
  return kOk;
}

int write_bytes(Table* t, const dos::File& file, const void* data, size_t size,
                int64_t offset) {
  ssize_t put = dos::write_at(file, data, size, offset);
  if (&file == &t->dbf) write_through_cache(t, data, put > 0 ? size_t(put) : 0, offset);
  if (put != ssize_t(size)) return raise_error(t->engine, kErrWrite, true, t->dbf_path);
  if (&file == &t->dbf) t->unsynced = true;
  return kOk;
}

int write_header_count(Table* t, uint32_t count) {
  std::tm now = dos::local_now();
  t->header.year = now.tm_year + 1900;
  t->header.month = now.tm_mon + 1;
  t->header.day = now.tm_mday;
  t->header.record_count = count;
  std::string prefix = dbf_encode_prefix(t->header);
  // Only bytes 0 to 11 and the table flags are ours to set; the reserved
  // bytes of other programs' headers are kept as they are.
  int rc = write_bytes(t, t->dbf, prefix.data(), 12, 0);
  if (rc == kOk) rc = write_bytes(t, t->dbf, prefix.data() + 28, 1, 28);
  return rc;
}

int64_t data_file_size(Table* t) {
  int64_t size = dos::file_size(t->dbf);
  if (size < 0) raise_error(t->engine, kErrRead, true, t->dbf_path);
  return size;
}

std::string key_of(const Tag& tag, const std::string& record) {
  const DbfField& f = tag.key_field->dbf;
  return record.substr(size_t(f.offset), size_t(f.width));
}

int rebuild_index(Table* t, Index* index) {
  // A scan under way goes on from the file, which finds its place in the
  // new tree, instead of from the image of the old one.
  t->cursor.image.reset();
  std::vector<CdxTagSpec> specs;
  std::vector<const Field*> key_fields;
  for (size_t i = 0; i < index->tags.size(); ++i) {
    specs.push_back(index->cdx.tags[i].definition);
    key_fields.push_back(index->tags[i]->key_field);
  }
  std::vector<std::vector<CdxKey>> keys;
  int rc = collect_keys(t, key_fields, &keys);
  if (rc != kOk) return rc;
  // Keep the change counter rising across the rebuild, so that programs
  // that cache index pages drop them.
  uint8_t counter[8] = {};
  dos::read_at(index->cdx.file, counter, sizeof counter, 4);
  if (!dos::truncate_file(index->cdx.file, 0))
    return raise_error(t->engine, kErrWrite, true, index->path_text);
  rc = cdx_build(index->cdx.file, specs, std::move(keys));
  if (rc != kOk) return raise_error(t->engine, rc, true, index->path_text);
  dos::write_at(index->cdx.file, counter + 4, 4, 8);
  rc = reload_index(t, index);
  if (rc == kOk) rc = cdx_mark_changed(index->cdx);
  index->unsynced = true;
  t->cursor_valid = false;
  return rc;
}

int rebuild_index_file(Table* t, const std::string& path,
                       const std::vector<CdxTagSpec>& specs) {
  if (!dos::file_exists(path)) return kOk;
  auto index = std::make_unique<Index>();
  index->table = t;
  index->path_text = path;
  if (!dos::open_file(path, dos::OpenMode::kReadWrite, dos::Share::kNoFlock,
                      &index->cdx.file))
    return raise_error(t->engine, kErrOpen, true, path);
  int rc = kOk;
  if (!lock_range(t, index->cdx.file, kIndexLockOffset, 1, dos::LockKind::kExclusive)) {
    rc = kErrLock;
  } else {
    for (const CdxTagSpec& s : specs) index->cdx.tags.push_back(CdxTag{s, 0});
    rc = bind_tags(t, index.get());
    if (rc != kOk) rc = raise_error(t->engine, kErrIndexFile, true, path);
    if (rc == kOk) rc = rebuild_index(t, index.get());
    if (rc == kOk && !dos::sync_file(index->cdx.file))
      rc = raise_error(t->engine, kErrWrite, true, path);
    dos::unlock(index->cdx.file, kIndexLockOffset, 1);
  }
  dos::close_file(&index->cdx.file);
  return rc;
}

std::vector<CdxTagSpec> production_tag_specs(Table* t) {
  std::string production = t->base_name + ".CDX";
  for (auto& index : t->indexes) {
    std::string base = index->path_text;
    if (dos::equal_ignore_case(base, production) ||
        dos::equal_ignore_case(strip_extension(base), t->base_name)) {
      std::vector<CdxTagSpec> specs;
      for (const CdxTag& tag : index->cdx.tags) specs.push_back(tag.definition);
      return specs;
    }
  }
  return {};
}

// -------------------------------------------------------------- instances

void engine_init(Engine* engine) {
  engine->settings = Settings{};
  engine->error = 0;
  engine->tables.clear();
  auto& live = live_engines();
  if (std::find(live.begin(), live.end(), engine) == live.end())
    live.push_back(engine);
}

void engine_release(Engine* engine) {
  close_all_tables(engine);
  engine->settings = Settings{};
  engine->error = 0;
  auto& live = live_engines();
  live.erase(std::remove(live.begin(), live.end(), engine), live.end());
}

void engine_release_memory() {
  auto live = live_engines();
  for (Engine* engine : live) close_all_tables(engine);
}

void error_reset(Engine* engine) { engine->error = 0; }

int report_error(Engine* engine, int code, std::string_view detail) {
  return raise_error(engine, code, true, detail);
}

std::string with_os_reason(std::string_view file_name, int os_error) {
  std::string text(file_name);
  if (os_error != 0) text += std::string(" (") + std::strerror(os_error) + ")";
  return text;
}

void set_error_reporter(ErrorReporter reporter) { error_reporter = reporter; }

std::string error_message_text(int code, std::string_view detail) {
  std::string text = "\r\n\r\nError Number " + std::to_string(code) + "\r\n" +
                     error_description(code);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  text += "\r\nPress a key ...";
  return text;
}

// ---------------------------------------------------- tables and indexes

Table* table_open(Engine* engine, std::string_view name) {
  if (engine->error < 0) return nullptr;
  auto t = std::make_unique<Table>();
  t->engine = engine;
  t->base_name = strip_extension(name);
  t->dbf_path = has_extension(name) ? std::string(name) : std::string(name) + ".DBF";
  t->journal_path = t->base_name + ".JNL";
  const Settings& s = engine->settings;
  OpenResult opened = open_shared(engine, t->dbf_path,
                                  s.read_only ? dos::OpenMode::kRead : dos::OpenMode::kReadWrite,
                                  share_of(engine), &t->dbf, &engine->os_error);
  if (opened != OpenResult::kOpened) {
    if (s.report_open_failures) report_open_failure(engine, opened, t->dbf_path);
    return nullptr;
  }
  engine->os_error = 0;
  // The header is read and checked under the append lock, so that an
  // append of another program is never seen half done.
  if (!lock_range(t.get(), t->dbf, kHeaderLockOffset, 1, open_lock_kind(engine))) {
    raise_error(engine, kErrLock, true, t->dbf_path);
    close_table_files(t.get());
    return nullptr;
  }
  std::string why;
  int rc = load_header(t.get(), &why);
  if (rc == kOk) {
    bind_fields(t.get());
    rc = repair_if_needed(t.get(), false);
    if (rc == kOk) rc = load_header(t.get(), &why);
  }
  int64_t size = dos::file_size(t->dbf);
  if (rc == kOk && !dbf_size_matches(t->header, size)) {
    rc = kErrDataFile;
    why = "record count disagrees with the file size";
  }
  unlock_header(t.get());
  if (rc != kOk) {
    std::string detail = t->dbf_path + (why.empty() ? "" : " (" + why + ")");
    raise_error(engine, rc, true, detail);
    close_table_files(t.get());
    return nullptr;
  }
  bind_fields(t.get());
  Table* table = t.release();
  engine->tables.push_back(table);
  if (s.auto_open_index && dos::file_exists(table->base_name + ".CDX"))
    index_open(table, table->base_name + ".CDX");
  return table;
}

Table* table_create(Engine* engine, std::string_view name,
                    const std::vector<FieldSpec>& fields) {
  if (engine->error < 0) return nullptr;
  const Settings& s = engine->settings;
  std::string path = has_extension(name) ? std::string(name) : std::string(name) + ".DBF";
  bool valid = !fields.empty() && fields.size() <= size_t(kDbfMaxFields);
  int width = 1;
  std::vector<DbfField> dbf_fields;
  for (const FieldSpec& f : fields) {
    valid = valid && valid_field_spec(f);
    width += f.width;
    dbf_fields.push_back(DbfField{dos::ascii_upper(f.name), f.type, f.width, f.decimals, 0});
  }
  if (!valid || width > 65535 || s.read_only) {
    engine->os_error = 0;
    raise_error(engine, kErrCreate, s.report_create_failures, path);
    return nullptr;
  }
  std::tm now = dos::local_now();
  DbfHeader header = dbf_new_header(dbf_fields, now.tm_year + 1900, now.tm_mon + 1,
                                    now.tm_mday);
  std::string bytes = dbf_encode_header(header);
  bytes += char(kDbfEndOfFile);
  if (!publish_new_file(path, bytes, !s.safety)) {
    engine->os_error = errno;
    raise_error(engine, kErrCreate, s.report_create_failures,
                with_os_reason(path, engine->os_error));
    return nullptr;
  }
  engine->os_error = 0;
  std::string base = strip_extension(name);
  // A journal left by an earlier table of this name says nothing about
  // this one.
  dos::remove_file(base + ".JNL");
  dos::sync_directory_of(path);
  // The table is complete: from here on it is shared like any other, so
  // a second program that starts meanwhile can open it.
  bool exclusive = engine->settings.exclusive;
  engine->settings.exclusive = false;
  bool auto_open = engine->settings.auto_open_index;
  engine->settings.auto_open_index = false;
  Table* t = table_open(engine, path);
  engine->settings.exclusive = exclusive;
  engine->settings.auto_open_index = auto_open;
  if (t) t->base_name = base, t->journal_path = base + ".JNL";
  return t;
}

Index* index_open(Table* t, std::string_view file_name) {
  Engine* engine = t->engine;
  if (engine->error < 0) return nullptr;
  const Settings& s = engine->settings;
  auto index = std::make_unique<Index>();
  index->table = t;
  index->path_text = std::string(file_name);
  // The table's header lock first: an index is built under it, so a file
  // another program is still building is never opened (and never holds
  // that program's exclusive open off before it is complete).
  if (!lock_range(t, t->dbf, kHeaderLockOffset, 1, open_lock_kind(engine))) {
    raise_error(engine, kErrLock, true, index->path_text);
    return nullptr;
  }
  OpenResult opened = open_shared(engine, index->path_text,
                                  s.read_only ? dos::OpenMode::kRead : dos::OpenMode::kReadWrite,
                                  share_of(engine), &index->cdx.file, &engine->os_error);
  if (opened != OpenResult::kOpened) {
    unlock_header(t);
    if (s.report_open_failures) report_open_failure(engine, opened, index->path_text);
    return nullptr;
  }
  engine->os_error = 0;
  int rc = kOk;
  bool matches = true;
  if (!lock_range(t, index->cdx.file, kIndexLockOffset, 1, open_lock_kind(engine))) {
    rc = kErrLock;
  } else {
    rc = cdx_load(index->cdx.file, &index->cdx) == kOk ? kOk : kErrIndexFile;
    if (rc == kOk) rc = bind_tags(t, index.get());
    if (rc == kOk) rc = index_matches_records(t, index.get(), &matches);
    // An index that is sound but out of step with the table (a program
    // appended without keeping it) is rebuilt, with the journal saying so.
    if (rc == kOk && !matches && !s.read_only) {
      t->indexes.push_back(std::move(index));
      JournalEntry entry;
      entry.state = JournalState::kIndexStale;
      entry.tags = production_tag_specs(t);
      rc = journal_write(t, entry);
      if (rc == kOk) rc = rebuild_index(t, t->indexes.back().get());
      if (rc == kOk && !dos::sync_file(t->indexes.back()->cdx.file)) rc = kErrWrite;
      entry.state = JournalState::kIdle;
      if (rc == kOk) rc = journal_progress(t, entry);
      index = std::move(t->indexes.back());
      t->indexes.pop_back();
    } else if (rc == kOk && !matches) {
      rc = kErrIndexFile;
    }
    dos::unlock(index->cdx.file, kIndexLockOffset, 1);
  }
  unlock_header(t);
  if (rc != kOk) {
    dos::close_file(&index->cdx.file);
    raise_error(engine, rc, true, std::string(file_name));
    return nullptr;
  }
  t->indexes.push_back(std::move(index));
  return t->indexes.back().get();
}

Index* index_create(Table* t, std::string_view file_name,
                    const std::vector<TagSpec>& tags) {
  Engine* engine = t->engine;
  if (engine->error < 0) return nullptr;
  const Settings& s = engine->settings;
  std::string path(file_name);
  std::vector<CdxTagSpec> specs;
  std::vector<const Field*> key_fields;
  for (const TagSpec& tag : tags) {
    const Field* key = nullptr;
    for (auto& f : t->fields)
      if (dos::equal_ignore_case(f->dbf.name, tag.key_expression) && f->dbf.type == 'C')
        key = f.get();
    if (key == nullptr || tag.name.empty()) {
      raise_error(engine, kErrFieldName, s.report_field_name_errors, tag.key_expression);
      return nullptr;
    }
    // A compound index keeps ten characters of a tag name (USERNAME_TAG
    // is stored as USERNAME_T); tag_lookup compares the same ten.
    specs.push_back(CdxTagSpec{dos::ascii_upper(tag.name.substr(0, kTagNameLength)),
                               dos::ascii_upper(tag.key_expression), key->dbf.width});
    key_fields.push_back(key);
  }
  if (specs.empty() || s.read_only) {
    raise_error(engine, kErrCreate, s.report_create_failures, path);
    return nullptr;
  }
  auto index = std::make_unique<Index>();
  index->table = t;
  index->path_text = path;
  // Built under the append lock, so no record is added meanwhile. For the
  // production index the journal says "index to be rebuilt" from before
  // the file exists until it is complete, so a process killed while
  // building leaves an index that the next opener rebuilds, not one that
  // every later run rejects.
  if (!lock_range(t, t->dbf, kHeaderLockOffset, 1, dos::LockKind::kExclusive)) {
    raise_error(engine, kErrLock, s.report_create_failures, path);
    return nullptr;
  }
  const bool production = dos::equal_ignore_case(strip_extension(path), t->base_name);
  JournalEntry entry;
  entry.state = JournalState::kIndexStale;
  entry.tags = specs;
  int rc = production ? journal_write(t, entry) : kOk;
  bool created = false;
  int create_error = 0;
  if (rc == kOk) {
    created = dos::open_file(path, s.safety ? dos::OpenMode::kCreateNew : dos::OpenMode::kCreate,
                             dos::Share::kExclusive, &index->cdx.file);
    if (!created) rc = kErrCreate, create_error = errno;
  }
  if (rc == kOk) {
    std::vector<std::vector<CdxKey>> keys;
    rc = collect_keys(t, key_fields, &keys);
    if (rc == kOk) rc = cdx_build(index->cdx.file, specs, std::move(keys));
    if (rc == kOk && !dos::sync_file(index->cdx.file)) rc = kErrWrite;
  }
  if (rc == kOk) {
    // The count from the file: another program may have appended since
    // this table was opened.
    t->header.flags |= kDbfFlagProductionIndex;
    int64_t size = data_file_size(t);
    rc = size < 0 ? kErrRead : write_header_count(t, dbf_records_in_size(t->header, size));
    if (rc == kOk && !dos::sync_file(t->dbf)) rc = kErrWrite;
  }
  dos::close_file(&index->cdx.file);
  if (rc != kOk && created) dos::remove_file(path);
  if (production) {
    entry.state = JournalState::kIdle;
    int jrc = journal_progress(t, entry);
    if (rc == kOk) rc = jrc;
  }
  unlock_header(t);
  engine->os_error = create_error;
  if (rc != kOk) {
    raise_error(engine, rc == kErrLock ? kErrLock : kErrCreate,
                s.report_create_failures, with_os_reason(path, create_error));
    return nullptr;
  }
  dos::sync_directory_of(path);
  // Reopened shared: the new index is complete and others may use it.
  bool exclusive = engine->settings.exclusive;
  engine->settings.exclusive = false;
  Index* opened = index_open(t, path);
  engine->settings.exclusive = exclusive;
  return opened;
}

int close_all_tables(Engine* engine) {
  int first = kOk;
  while (!engine->tables.empty()) {
    Table* t = engine->tables.back();
    int rc = write_current(t);
    if (rc == kOk && t->unsynced && !dos::sync_file(t->dbf)) rc = kErrWrite;
    if (first == kOk) first = rc;
    forget_table(t);
  }
  return first;
}

// ---------------------------------------------------------------- handles

Field* field_lookup(Table* t, std::string_view name) {
  for (auto& f : t->fields)
    if (dos::equal_ignore_case(f->dbf.name, name)) return f.get();
  raise_error(t->engine, kErrFieldName, t->engine->settings.report_field_name_errors,
              name);
  return nullptr;
}

Tag* tag_lookup(Table* t, std::string_view name) {
  std::string_view stored = name.substr(0, kTagNameLength);
  for (auto& index : t->indexes)
    for (auto& tag : index->tags)
      if (dos::equal_ignore_case(tag->name, stored)) return tag.get();
  raise_error(t->engine, kErrTagName, t->engine->settings.report_tag_name_errors, name);
  return nullptr;
}

void table_select_tag(Table* t, Tag* tag) {
  t->selected = tag;
  t->cursor_valid = false;
  drop_scan_cache(t);
}

// --------------------------------------------------------------- position

int table_go_first(Table* t) {
  int rc = write_current(t);
  (void)rc;  // a lost write is reported by its own call; moving goes on
  t->appending = false;
  t->cursor_valid = false;
  drop_scan_cache(t);  // each scan starts from the file as it is now
  if (t->selected == nullptr) {
    if (table_record_count(t) < 1) {
      t->recno = 0;
      return kEnd;
    }
    return load_current(t, 1);
  }
  const dos::File& file = t->selected->index->cdx.file;
  if (!lock_range(t, file, kIndexLockOffset, 1, dos::LockKind::kShared)) return kErrLock;
  Index* index = t->selected->index;
  rc = reload_index(t, index);
  int tag = -1;
  for (size_t i = 0; i < index->tags.size(); ++i)
    if (index->tags[i].get() == t->selected) tag = int(i);
  if (rc == kOk) rc = cdx_cursor_first(index->cdx, tag, &t->cursor);
  if (rc == kOk && !t->engine->settings.lock_on_read)
    rc = cdx_cursor_hold_file(&t->cursor, kIndexImageLimit);
  if (rc == kOk) start_scan_cache(t, *index);
  dos::unlock(file, kIndexLockOffset, 1);
  if (rc != kOk) return raise_error(t->engine, kErrIndexFile, true, index->path_text);
  t->cursor_valid = true;
  uint32_t recno = 0;
  rc = cursor_next(t, &recno);
  if (rc != kOk) {
    t->recno = 0;
    t->cursor_valid = false;
    return rc;
  }
  return load_current(t, recno);
}

int table_skip(Table* t) {
  write_current(t);
  if (t->appending || t->recno == 0) return kEnd;
  if (t->selected == nullptr) {
    if (int32_t(t->recno) >= table_record_count(t)) return kEnd;
    return load_current(t, t->recno + 1);
  }
  if (!t->cursor_valid) return kEnd;
  uint32_t recno = 0;
  int rc = cursor_next(t, &recno);
  if (rc != kOk) {
    t->cursor_valid = false;
    return rc;
  }
  return load_current(t, recno);
}

int table_go_to(Table* t, int32_t recno) {
  write_current(t);
  t->appending = false;
  t->cursor_valid = false;
  if (recno < 1 || recno > table_record_count(t)) {
    t->recno = 0;
    return kEnd;
  }
  return load_current(t, uint32_t(recno));
}

int32_t table_record_count(Table* t) {
  uint8_t prefix[kDbfPrefixSize];
  if (dos::read_at(t->dbf, prefix, sizeof prefix, 0) != ssize_t(sizeof prefix))
    return int32_t(t->header.record_count);
  DbfHeader h;
  dbf_parse_prefix(prefix, sizeof prefix, &h);
  t->header.record_count = h.record_count;
  return int32_t(h.record_count);
}

int32_t table_record_number(const Table* t) { return int32_t(t->recno); }

// ----------------------------------------------------------------- fields

size_t field_copy(const Field* f, char* buffer, size_t buffer_size) {
  if (buffer_size == 0) return 0;
  size_t n = std::min(size_t(f->dbf.width), buffer_size - 1);
  memcpy(buffer, f->table->record.data() + f->dbf.offset, n);
  buffer[n] = '\0';
  return n;
}

std::string_view field_text(const Field* f) {
  return std::string_view(f->table->record).substr(size_t(f->dbf.offset),
                                                   size_t(f->dbf.width));
}

int field_width(const Field* f) { return f->dbf.width; }

std::string_view record_bytes(const Table* t) { return t->record; }

int16_t field_int16(const Field* f) { return int16_t(uint16_t(field_int32(f) & 0xFFFF)); }

int32_t field_int32(const Field* f) {
  int64_t v = dbf_get_number(f->table->record.data() + f->dbf.offset, f->dbf.width);
  return int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu));
}

void field_assign_text(Field* f, std::string_view text) {
  char* slot = f->table->record.data() + f->dbf.offset;
  if (f->dbf.type == 'N')
    dbf_put_right(slot, f->dbf.width, text.substr(0, size_t(f->dbf.width)));
  else
    dbf_put_text(slot, f->dbf.width, text);
  f->table->changed = true;
}

void field_assign_int32(Field* f, int32_t value) {
  char* slot = f->table->record.data() + f->dbf.offset;
  if (f->dbf.type == 'N')
    dbf_put_number(slot, f->dbf.width, f->dbf.decimals, value);
  else
    dbf_put_text(slot, f->dbf.width, std::to_string(value));
  f->table->changed = true;
}

void field_assign_int16(Field* f, int16_t value) { field_assign_int32(f, value); }

// ---------------------------------------------------------------- records

int table_start_append(Table* t) {
  write_current(t);
  t->record.assign(t->header.record_length, ' ');
  t->appending = true;
  t->changed = false;
  t->cursor_valid = false;
  return kOk;
}

int table_append(Table* t) {
  if (!t->appending) return kErrParameter;
  if (t->engine->settings.read_only) return kErrParameter;
  int rc = lock_for_index_change(t);
  if (rc != kOk) return rc;
  rc = repair_if_needed(t, true);
  for (auto& index : t->indexes)
    if (rc == kOk) rc = reload_index(t, index.get());
  int64_t size = rc == kOk ? data_file_size(t) : -1;
  if (size < 0 && rc == kOk) rc = kErrRead;
  uint32_t recno = 0;
  if (rc == kOk) {
    // The count comes from the file size: whole records present, whatever
    // the header says (another program may have appended since we read it).
    recno = dbf_records_in_size(t->header, size) + 1;
    JournalEntry entry;
    entry.state = JournalState::kAppending;
    entry.count = recno - 1;
    entry.tags = production_tag_specs(t);
    rc = journal_write(t, entry);
    std::string bytes = t->record;
    bytes += char(kDbfEndOfFile);
    if (rc == kOk)
      rc = write_bytes(t, t->dbf, bytes.data(), bytes.size(), dbf_record_offset(t->header, recno));
    if (rc == kOk) rc = write_header_count(t, recno);
    for (auto& index : t->indexes) {
      for (size_t tag = 0; rc == kOk && tag < index->tags.size(); ++tag) {
        if (cdx_insert(index->cdx, int(tag), key_of(*index->tags[tag], t->record), recno) != kOk)
          rc = raise_error(t->engine, kErrIndexFile, true, index->path_text);
      }
      if (rc == kOk) rc = cdx_mark_changed(index->cdx);
      index->unsynced = true;
    }
    entry.state = JournalState::kIdle;
    if (rc == kOk) rc = journal_progress(t, entry);
  }
  unlock_indexes(t);
  unlock_header(t);
  t->appending = false;
  t->changed = false;
  t->cursor_valid = false;
  if (rc != kOk) return rc;
  t->recno = recno;
  t->original = t->record;
  return kOk;
}

int table_flush(Table* t) {
  int rc = write_current(t);
  if (t->unsynced) {
    if (!dos::sync_file(t->dbf)) return raise_error(t->engine, kErrWrite, true, t->dbf_path);
    t->unsynced = false;
  }
  for (auto& index : t->indexes) {
    if (!index->unsynced) continue;
    if (!dos::sync_file(index->cdx.file))
      return raise_error(t->engine, kErrWrite, true, index->path_text);
    index->unsynced = false;
  }
  return rc;
}

int table_lock_appends(Table* t) {
  if (t->appends_held) return kOk;
  if (t->engine->settings.read_only) return kErrParameter;
  if (!lock_range(t, t->dbf, kHeaderLockOffset, 1, dos::LockKind::kExclusive)) return kErrLock;
  t->appends_held = true;
  return kOk;
}

void table_unlock_appends(Table* t) {
  if (!t->appends_held) return;
  t->appends_held = false;
  dos::unlock(t->dbf, kHeaderLockOffset, 1);
}

int table_lock_record(Table* t) {
  if (t->appending || t->recno == 0 || t->engine->settings.read_only) return kErrParameter;
  write_current(t);
  const uint32_t recno = t->recno;
  if (t->held_record != recno) {
    table_unlock_record(t);
    if (!lock_range(t, t->dbf, record_lock_offset(recno), 1, dos::LockKind::kExclusive))
      return kErrLock;
    t->held_record = recno;
  }
  // Read anew from the file, not from a scan's blocks: the record as it
  // stands now that nobody else can change it. A pack of another program
  // may have cut the file before it.
  const size_t rl = t->header.record_length;
  const int64_t offset = dbf_record_offset(t->header, recno);
  std::string fresh(rl, '\0');
  int64_t size = dos::file_size(t->dbf);
  int rc = kOk;
  if (size < offset + int64_t(rl))
    rc = kEnd;
  else if (dos::read_at(t->dbf, fresh.data(), rl, offset) != ssize_t(rl))
    rc = kErrRead;
  if (rc != kOk) {
    table_unlock_record(t);
    return rc;
  }
  write_through_cache(t, fresh.data(), rl, offset);
  t->record = fresh;
  t->original = std::move(fresh);
  t->changed = false;
  return kOk;
}

void table_unlock_record(Table* t) {
  if (t->held_record == 0) return;
  dos::unlock(t->dbf, record_lock_offset(t->held_record), 1);
  t->held_record = 0;
}

int table_mark_deleted(Table* t) {
  if (t->recno == 0 && !t->appending) return kErrParameter;
  t->record[0] = '*';
  t->changed = true;
  return kOk;
}

bool table_is_deleted(const Table* t) { return !t->record.empty() && t->record[0] == '*'; }

}  // namespace xbase
