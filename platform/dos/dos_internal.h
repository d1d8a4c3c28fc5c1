// Pieces the operating-system services share between their files; not for
// use outside platform/dos.
#pragma once

// The Linux calls of this layer (open-file-description locks,
// copy_file_range, sync_file_range, nanosecond file times, memrchr) are
// used on Linux unless the build asks for the portable paths
// (FREQ_PORTABLE_OS), which every other system takes.
#if defined(__linux__) && defined(__GLIBC__) && !defined(FREQ_PORTABLE_OS)
#define FREQ_DOS_LINUX 1
#else
#define FREQ_DOS_LINUX 0
#endif

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dos {

// Entries of one directory by lower-cased name, so that a case-insensitive
// lookup does not read the directory each time. Valid while the directory's
// modification time and inode are those seen when it was read; changes this
// process makes through this module are applied to it directly.
struct DirectoryIndex {
  struct stat stamp {};  // of the directory when its names were read
  std::unordered_multimap<std::string, std::string> by_lower;
};

// The modification time of a stat in nanoseconds since 1970: to the
// nanosecond on Linux, in whole seconds on the portable path.
int64_t modification_ns(const struct stat& st);

// True when two stats of a directory are of the same directory (device and
// inode) unchanged since (same modification_ns).
bool same_directory_stamp(const struct stat& a, const struct stat& b);

// Makes `stamp`, just taken of a directory whose names are read now, one
// that no later stat equals when the directory's time cannot tell a later
// change from the one it shows: on the portable path, whole seconds, a
// change in the second the names were read would leave the time as it was.
// The names are then read anew at the next check, until that second is
// over.
void settle_stamp(struct stat* stamp);

// Reads every name of `dir` ("." for the current directory).
bool read_directory(const std::string& dir, std::vector<std::string>* names);

// The index of host directory `dir` ("" for the current one, else ending in
// "/"), read anew when the directory changed since; nullptr when it is no
// readable directory.
const DirectoryIndex* current_index(const std::string& dir);

// Splits a host path after its last "/": "a/b/c" gives "a/b/" and "c".
void split_host_path(const std::string& path, std::string* dir, std::string* name);

// Keeps a known directory index current after this process added or removed
// the entry `host`.
void note_change(const std::string& host, bool added);

// True when `path` names an entry of any kind (a dangling link included).
bool entry_exists(const std::string& path);

// The spelling under which `name` exists in host directory `dir`, exact
// spelling first.
bool resolve_component(const std::string& dir, const std::string& name,
                       std::string* spelled);

// "\" to "/" and a drive replaced by its mapping; false (ENOENT) for an
// unmapped drive.
bool expand_drive(std::string_view text, std::string* out);

// Closes a file descriptor. Where byte-range locks belong to the process
// (the portable path of locks.cpp) a descriptor of a file on which another
// open of this process holds locks is kept open until those locks go, since
// closing it would drop them.
bool close_descriptor(int fd);

// Sleeps `microseconds` of real time; a signal does not cut it short
// (clock.cpp, beside the rest of the clock).
void sleep_microseconds(int64_t microseconds);

}  // namespace dos
