// Shared files: opening with DOS sharing emulated by flock, positioned
// I/O, sizes, syncs and copies between open files.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace dos {

namespace {

// Keeps `fd` when it is a regular file, in blocking mode again; otherwise
// closes it and fails.
bool settle_regular_file(int fd) {
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  close_descriptor(fd);
  errno = error;
  return false;
}

}  // namespace

bool open_file(std::string_view path_text, OpenMode mode, Share share,
               File* file) {
  file->fd = -1;
  std::string host;
  if (!host_path(path_text, &host)) return false;
  int flags = O_CLOEXEC;
  bool creates = false;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; creates = true; break;
    case OpenMode::kCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; creates = true; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_APPEND; break;
    case OpenMode::kAppendCreate: flags |= O_WRONLY | O_APPEND | O_CREAT; creates = true; break;
    // Without O_NONBLOCK opening a pipe waits for a writer.
    case OpenMode::kReadFile: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenMode::kReadWriteCreate: flags |= O_RDWR | O_CREAT; creates = true; break;
    case OpenMode::kReadFileNoLink: flags |= O_RDONLY | O_NONBLOCK | O_NOFOLLOW; break;
  }
  // An exclusive create that succeeds made the entry; other creates may
  // open one that was there.
  bool existed = creates && mode != OpenMode::kCreateNew && entry_exists(host);
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return false;
  bool regular_only = mode == OpenMode::kReadFile || mode == OpenMode::kReadFileNoLink;
  if (regular_only && !settle_regular_file(fd)) return false;
  if (share != Share::kNoFlock) {
    int how = (share == Share::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd, how) != 0) {
      close_descriptor(fd);
      // The entry an exclusive create made is no one else's: it goes
      // again, so that a refused create leaves nothing behind.
      if (mode == OpenMode::kCreateNew) ::unlink(host.c_str());
      errno = EACCES;
      return false;
    }
  }
  if (creates && !existed) note_change(host, true);
  file->fd = fd;
  return true;
}

void close_file(File* file) {
  if (file->fd >= 0) close_descriptor(file->fd);
  file->fd = -1;
}

ssize_t read_at(const File& file, void* buffer, size_t count, int64_t offset) {
  size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(file.fd, bytes + done, count - done, offset + int64_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

ssize_t write_at(const File& file, const void* buffer, size_t count,
                 int64_t offset) {
  size_t done = 0;
  auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(file.fd, bytes + done, count - done, offset + int64_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? ssize_t(done) : -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

ssize_t write_append(const File& file, const void* buffer, size_t count) {
  size_t done = 0;
  auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(file.fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? ssize_t(done) : -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

int64_t file_size(const File& file) {
  struct stat st;
  if (fstat(file.fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool read_whole_file(std::string_view path_text, OpenMode mode, Share share,
                     std::string* bytes) {
  File file;
  if (!open_file(path_text, mode, share, &file)) return false;
  int64_t size = file_size(file);
  bool ok = size >= 0;
  if (ok) {
    bytes->resize(size_t(size));
    ssize_t got = read_at(file, bytes->data(), bytes->size(), 0);
    ok = got >= 0;
    if (ok) bytes->resize(size_t(got));
  }
  int saved = errno;
  close_file(&file);
  errno = saved;
  return ok;
}

bool truncate_file(const File& file, int64_t size) {
  return ::ftruncate(file.fd, off_t(size)) == 0;
}

bool sync_file(const File& file) { return ::fsync(file.fd) == 0; }

namespace {

ssize_t copy_through_buffer(const File& from, const File& to, size_t count,
                            int64_t offset) {
  static std::vector<char> buffer(size_t(1) << 20);
  size_t done = 0;
  while (done < count) {
    size_t piece = std::min(buffer.size(), count - done);
    ssize_t got = read_at(from, buffer.data(), piece, offset + int64_t(done));
    if (got <= 0) return got < 0 ? -1 : ssize_t(done);
    ssize_t put = write_at(to, buffer.data(), size_t(got), offset + int64_t(done));
    if (put < 0) return -1;
    done += size_t(put);
    if (put < got) break;  // disk full
  }
  return ssize_t(done);
}

// Copies a run of bytes, inside the kernel where it can.
ssize_t copy_run(const File& from, const File& to, size_t count, int64_t offset) {
#if FREQ_DOS_LINUX
  size_t done = 0;
  while (done < count) {
    loff_t in_at = offset + int64_t(done), out_at = in_at;
    ssize_t n = ::copy_file_range(from.fd, &in_at, to.fd, &out_at, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      return copy_through_buffer(from, to, count, offset);  // no kernel copy here
    }
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
#else
  return copy_through_buffer(from, to, count, offset);
#endif
}

// Where the data at or after `at` in `file` begins and where that data
// ends (the next hole), both at most `limit`. Without hole information
// (the file system or the system does not give it) all is data.
void data_run(const File& file, int64_t at, int64_t limit, int64_t* start, int64_t* end) {
  *start = at;
  *end = limit;
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  off_t data = ::lseek(file.fd, off_t(at), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO) *start = limit;  // a hole up to the end of the file
    return;
  }
  *start = std::min(int64_t(data), limit);
  off_t hole = ::lseek(file.fd, data, SEEK_HOLE);
  if (hole >= 0) *end = std::min(int64_t(hole), limit);
#else
  (void)file;
#endif
}

}  // namespace

// The holes of `from` are not copied where `to` ends before them: they
// stay holes there, which read as the zeros they hold, so a sparse file is
// copied sparse and at the cost of its data alone. Bytes of `to` that lie
// over a hole of `from` are always written.
ssize_t copy_between(const File& from, const File& to, size_t count, int64_t offset) {
  struct stat in_st, out_st;
  if (fstat(from.fd, &in_st) != 0 || fstat(to.fd, &out_st) != 0) return -1;
  count = std::min(count, size_t(std::numeric_limits<ssize_t>::max()));
  const int64_t limit = std::min(offset + int64_t(count), std::max(offset, int64_t(in_st.st_size)));
  int64_t to_size = int64_t(out_st.st_size);
  int64_t at = offset;
  while (at < limit) {
    int64_t start = at, end = limit;
    if (to_size <= at) data_run(from, at, limit, &start, &end);
    if (start > at) {  // a hole past the end of `to`: the end of `to` moves over it
      if (start == limit && !truncate_file(to, limit)) return -1;
      at = start;
      continue;
    }
    ssize_t n = copy_run(from, to, size_t(end - at), at);
    if (n < 0) return -1;
    at += n;
    to_size = std::max(to_size, at);
    if (n < end - start) break;  // end of file or a full disk
  }
  return ssize_t(at - offset);
}

void start_writeback(const File& file, int64_t offset, int64_t length) {
#if FREQ_DOS_LINUX
  ::sync_file_range(file.fd, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
#else
  // No way to start writing a range without waiting for it: the data of
  // the whole file is written now, so the closing sync still finds little
  // left to do.
  (void)offset;
  (void)length;
  ::fdatasync(file.fd);
#endif
}

}  // namespace dos
