// Byte-range locks on open files. On Linux they are open-file-description
// locks; elsewhere (and with FREQ_PORTABLE_OS) classic POSIX record locks
// with the per-open semantics rebuilt inside the process (see below).
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace dos {

namespace {

short type_of(LockKind kind) { return kind == LockKind::kShared ? F_RDLCK : F_WRLCK; }

#if FREQ_DOS_LINUX

bool set_lock(const File& file, int64_t offset, int64_t length, short type,
              bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  lock.l_pid = 0;  // required for open-file-description locks
  int cmd = wait ? F_OFD_SETLKW : F_OFD_SETLK;
  while (fcntl(file.fd, cmd, &lock) != 0) {
    if (errno == EINTR && wait) continue;
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  return true;
}

}  // namespace

bool try_lock(const File& file, int64_t offset, int64_t length, LockKind kind) {
  return set_lock(file, offset, length, type_of(kind), false);
}

bool wait_lock(const File& file, int64_t offset, int64_t length, LockKind kind) {
  return set_lock(file, offset, length, type_of(kind), true);
}

bool unlock(const File& file, int64_t offset, int64_t length) {
  return set_lock(file, offset, length, F_UNLCK, false);
}

bool close_descriptor(int fd) { return ::close(fd) == 0; }

#else  // classic POSIX record locks

// Classic record locks belong to the process, not to the open file: two
// opens of one file in this process never exclude each other, and closing
// any descriptor of the file drops every lock the process holds on it.
// The open-file semantics of dos.h are rebuilt here: a table of the ranges
// each open file (descriptor) holds decides conflicts between opens within
// this process, the kernel lock of the process (the union of those ranges)
// keeps other processes out, and a descriptor of a file on which another
// open of this process still holds locks is kept open, unused, until the
// last of those locks goes (close_file). Limitations against the Linux
// path: waiting for a range polls instead of queueing in the kernel, so a
// waiter may be overtaken; and on systems where flock() is itself built
// on record locks, the sharing modes of open_file and these ranges meet.

constexpr int64_t kToTheEnd = std::numeric_limits<int64_t>::max();

struct HeldRange {
  int fd;
  int64_t start;
  int64_t end;  // exclusive; kToTheEnd for a lock to the end of the file
  LockKind kind;
};

struct FileLocks {
  std::vector<HeldRange> held;
  std::vector<int> kept_open;  // closed by their owners, kept for the locks
};

using FileKey = std::pair<uint64_t, uint64_t>;  // device, inode

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<FileKey, FileLocks>& lock_table() {
  static std::map<FileKey, FileLocks> table;
  return table;
}

bool key_of(int fd, FileKey* key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

int64_t end_of(int64_t offset, int64_t length) {
  if (length == 0 || offset > kToTheEnd - length) return kToTheEnd;
  return offset + length;
}

bool kernel_lock(int fd, int64_t start, int64_t end, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(start);
  lock.l_len = end == kToTheEnd ? 0 : off_t(end - start);
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  return true;
}

// Removes [start, end) from the ranges `fd` holds, splitting where needed.
void forget_ranges(FileLocks* locks, int fd, int64_t start, int64_t end) {
  std::vector<HeldRange> kept;
  for (const HeldRange& r : locks->held) {
    if (r.fd != fd || r.end <= start || r.start >= end) {
      kept.push_back(r);
      continue;
    }
    if (r.start < start) kept.push_back({fd, r.start, start, r.kind});
    if (r.end > end) kept.push_back({fd, end, r.end, r.kind});
  }
  locks->held = std::move(kept);
}

// Gives the kernel back the parts of [start, end) that no open of this
// process holds any more; the parts still held by one stay locked.
void release_unheld(const FileLocks& locks, int fd, int64_t start, int64_t end) {
  std::vector<std::pair<int64_t, int64_t>> held;
  for (const HeldRange& r : locks.held) {
    if (r.end <= start || r.start >= end) continue;
    held.emplace_back(r.start < start ? start : r.start, r.end > end ? end : r.end);
  }
  std::sort(held.begin(), held.end());
  int64_t at = start;
  for (const auto& [s, e] : held) {
    if (s > at) kernel_lock(fd, at, s, F_UNLCK);
    if (e > at) at = e;
  }
  if (at < end) kernel_lock(fd, at, end, F_UNLCK);
}

bool conflicts(const FileLocks& locks, int fd, int64_t start, int64_t end, LockKind kind) {
  for (const HeldRange& r : locks.held) {
    if (r.fd == fd || r.end <= start || r.start >= end) continue;
    if (r.kind == LockKind::kExclusive || kind == LockKind::kExclusive) return true;
  }
  return false;
}

bool lock_once(const File& file, int64_t offset, int64_t length, LockKind kind) {
  FileKey key;
  if (!key_of(file.fd, &key)) return false;
  const int64_t end = end_of(offset, length);
  std::lock_guard<std::mutex> guard(table_mutex());
  FileLocks& locks = lock_table()[key];
  bool ok = !conflicts(locks, file.fd, offset, end, kind);
  if (!ok) errno = EAGAIN;
  ok = ok && kernel_lock(file.fd, offset, end, type_of(kind));
  if (ok) {
    forget_ranges(&locks, file.fd, offset, end);
    locks.held.push_back({file.fd, offset, end, kind});
  } else if (locks.held.empty() && locks.kept_open.empty()) {
    lock_table().erase(key);
  }
  return ok;
}

}  // namespace

bool try_lock(const File& file, int64_t offset, int64_t length, LockKind kind) {
  return lock_once(file, offset, length, kind);
}

bool wait_lock(const File& file, int64_t offset, int64_t length, LockKind kind) {
  int64_t pause_us = 1000;
  while (!lock_once(file, offset, length, kind)) {
    if (errno != EAGAIN) return false;
    sleep_microseconds(pause_us);
    if (pause_us < 50000) pause_us *= 2;
  }
  return true;
}

bool unlock(const File& file, int64_t offset, int64_t length) {
  FileKey key;
  if (!key_of(file.fd, &key)) return false;
  const int64_t end = end_of(offset, length);
  std::lock_guard<std::mutex> guard(table_mutex());
  auto it = lock_table().find(key);
  if (it == lock_table().end()) return true;  // nothing held: nothing to give back
  forget_ranges(&it->second, file.fd, offset, end);
  release_unheld(it->second, file.fd, offset, end);
  return true;
}

bool close_descriptor(int fd) {
  std::lock_guard<std::mutex> guard(table_mutex());
  auto& table = lock_table();
  FileKey key;
  auto it = table.end();
  if (!table.empty() && key_of(fd, &key)) it = table.find(key);
  if (it == table.end()) return ::close(fd) == 0;
  FileLocks& locks = it->second;
  std::vector<HeldRange> mine;
  for (const HeldRange& r : locks.held)
    if (r.fd == fd) mine.push_back(r);
  forget_ranges(&locks, fd, 0, kToTheEnd);
  if (locks.held.empty()) {
    // No open of this process holds a lock on the file any more: every
    // descriptor kept for one can go now.
    for (int kept : locks.kept_open) ::close(kept);
    table.erase(it);
    return ::close(fd) == 0;
  }
  for (const HeldRange& r : mine) release_unheld(locks, fd, r.start, r.end);
  // Kept for the record locks alone: its sharing mode goes now, as a
  // closed open's would.
  ::flock(fd, LOCK_UN);
  locks.kept_open.push_back(fd);
  return true;
}

#endif

}  // namespace dos
