// Byte-range locks on open files (open-file-description locks).
#include "platform/dos/dos.h"

#include <fcntl.h>

#include <cerrno>

namespace dos {

namespace {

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
  return set_lock(file, offset, length,
                  kind == LockKind::kShared ? F_RDLCK : F_WRLCK, false);
}

bool wait_lock(const File& file, int64_t offset, int64_t length, LockKind kind) {
  return set_lock(file, offset, length,
                  kind == LockKind::kShared ? F_RDLCK : F_WRLCK, true);
}

bool unlock(const File& file, int64_t offset, int64_t length) {
  return set_lock(file, offset, length, F_UNLCK, false);
}

}  // namespace dos
