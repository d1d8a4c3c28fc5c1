// Pieces the operating-system services share between their files; not for
// use outside platform/dos.
#pragma once

#include <sys/stat.h>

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

// True when two stats of a directory are of the same directory (device and
// inode) unchanged since (modification time to the nanosecond).
bool same_directory_stamp(const struct stat& a, const struct stat& b);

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

// Sleeps `microseconds` of real time; a signal does not cut it short.
void sleep_microseconds(int64_t microseconds);

}  // namespace dos
