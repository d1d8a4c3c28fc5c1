// Whole-file operations on path texts: existence, removal, renaming,
// links, directory syncs and creation.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace dos {

namespace {

// The time comes through modification_ns, so on the portable path two states of one file that
// differ only within the same second, at equal size, compare equal.
FileIdentity identity_of(const struct stat& st) {
  FileIdentity identity;
  identity.device = uint64_t(st.st_dev);
  identity.inode = uint64_t(st.st_ino);
  identity.size = int64_t(st.st_size);
  identity.mtime_ns = modification_ns(st);
  return identity;
}

}  // namespace

bool file_identity(const File& file, FileIdentity* identity) {
  struct stat st;
  if (fstat(file.fd, &st) != 0) return false;
  *identity = identity_of(st);
  return true;
}

bool entry_identity(std::string_view path_text, FileIdentity* identity) {
  std::string host;
  struct stat st;
  if (!host_path(path_text, &host) || lstat(host.c_str(), &st) != 0) return false;
  *identity = identity_of(st);
  return true;
}

bool file_exists(std::string_view path_text) {
  std::string host;
  return host_path(path_text, &host) && entry_exists(host);
}

bool is_directory(std::string_view path_text) {
  std::string host;
  struct stat st;
  // stat follows links, unlike the lstat in entry_identity: a link to a directory counts as one,
  // and a dangling link gives false.
  return host_path(path_text, &host) && stat(host.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool remove_file(std::string_view path_text) {
  std::string host;
  if (!host_path(path_text, &host)) return false;
  if (::unlink(host.c_str()) != 0) return false;
  // Noted only once the unlink has succeeded, so a failed removal leaves the name in the index.
  note_change(host, false);
  return true;
}

bool rename_file(std::string_view from_text, std::string_view to_text) {
  std::string from, to;
  if (!host_path(from_text, &from) || !host_path(to_text, &to)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // Removal goes before addition: when both texts resolve to the same entry, the name must end up
  // listed, not dropped.
  note_change(from, false);
  note_change(to, true);
  return true;
}

bool link_file(std::string_view from_text, std::string_view to_text) {
  std::string from, to;
  if (!host_path(from_text, &from) || !host_path(to_text, &to)) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // Only the new name is noted, since the old one stays in place.
  note_change(to, true);
  return true;
}

bool sync_directory_of(std::string_view path_text) {
  std::string host, dir, name;
  if (!host_path(path_text, &host)) return false;
  split_host_path(host, &dir, &name);
  // A bare "x.zip" splits into an empty directory and "x.zip", so the current directory is opened.
  // Syncing the directory makes a created, renamed or removed name durable; the file's own data
  // needs sync_file.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool make_directory(std::string_view path_text) {
  std::string host;
  if (!host_path(path_text, &host)) return false;
  if (::mkdir(host.c_str(), 0777) != 0) return false;
  while (!host.empty() && host.back() == '/') host.pop_back();
  // The trailing slashes had to go first: "in/new/" would split into "in/new/" and an empty name,
  // while "in/new" gives "in/" and "new".
  note_change(host, true);
  return true;
}

}  // namespace dos
