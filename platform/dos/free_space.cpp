// Free disk space of the file system holding a path.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

namespace dos {

int64_t free_space(std::string_view path_text) {
  std::string host;
  if (!host_path(path_text, &host)) return -1;
  // assign(1, '.') rather than = ".": GCC 12 warns falsely (-Wrestrict)
  // about the literal's copy once this is inlined.
  if (host.empty()) host.assign(1, '.');
  struct statvfs vfs;
  while (statvfs(host.c_str(), &vfs) != 0) {
    if (errno != ENOENT) return -1;
    std::string dir, name;
    while (!host.empty() && host.back() == '/' && host.size() > 1) host.pop_back();
    split_host_path(host, &dir, &name);
    if (dir.empty()) dir.assign(1, '.');  // a relative name lies in the current directory
    if (dir == host) {
      errno = ENOENT;
      return -1;
    }
    host = dir;
  }
  return int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
}

}  // namespace dos
