// Inherited and internal descriptors: the signal wake-up pipe and the
// description of what a descriptor is (see dos.h).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dos/dos.h"

namespace dos {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

// Non-blocking, closed on exec, and never one of the standard descriptors:
// a process started with standard input closed must not find the pipe
// there. False with errno.
bool settle_pipe_end(int* fd) {
  if (*fd <= STDERR_FILENO) {
    int moved = fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return false;
    close(*fd);
    *fd = moved;
  }
  int status = fcntl(*fd, F_GETFL);
  return status >= 0 && fcntl(*fd, F_SETFL, status | O_NONBLOCK) == 0 &&
         fcntl(*fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The path the descriptor was opened by, where the host keeps one
// (/proc/self/fd); "" for pipes, sockets and hosts without it.
std::string opened_path(int fd) {
  char link[64];
  char target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return "";
  return std::string(target, static_cast<size_t>(n));
}

}  // namespace

bool open_wake_pipe(int* read_fd, int* write_fd) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  if (!settle_pipe_end(&fds[0]) || !settle_pipe_end(&fds[1])) {
    int saved = errno;
    close(fds[0]);
    close(fds[1]);
    errno = saved;
    return false;
  }
  *read_fd = fds[0];
  *write_fd = fds[1];
  return true;
}

void signal_wake(int write_fd) {
  int saved = errno;
  // A full pipe already wakes every wait: the byte may be dropped.
  ssize_t ignored = write(write_fd, "s", 1);
  (void)ignored;
  errno = saved;
}

std::string describe_descriptor(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "";
  std::string kind = kind_of(st.st_mode);
  std::string path = S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) ? "" : opened_path(fd);
  return path.empty() ? kind : path + ", " + kind;
}

}  // namespace dos
