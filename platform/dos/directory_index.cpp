// The per-directory index of names by letter case, used by path
// translation to match a component without regard to ASCII case.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace dos {

namespace {

std::map<std::string, DirectoryIndex>& directory_indexes() {
  static std::map<std::string, DirectoryIndex> indexes;
  return indexes;
}

}  // namespace

int64_t modification_ns(const struct stat& st) {
#if FREQ_DOS_LINUX
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#else
  return int64_t(st.st_mtime) * 1000000000;
#endif
}

bool same_directory_stamp(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
         modification_ns(a) == modification_ns(b);
}

void settle_stamp(struct stat* stamp) {
#if !FREQ_DOS_LINUX
  // File times come from the host's clock, never from the test clock.
  const int64_t second_now = host_clock_ns() / 1000000000;
  if (int64_t(stamp->st_mtime) >= second_now) stamp->st_mtime = std::time_t(-1);
#else
  (void)stamp;
#endif
}

bool read_directory(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    names->emplace_back(e->d_name);
  }
  closedir(d);
  return true;
}

const DirectoryIndex* current_index(const std::string& dir) {
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    directory_indexes().erase(dir);
    return nullptr;
  }
  auto& indexes = directory_indexes();
  auto it = indexes.find(dir);
  if (it != indexes.end() && same_directory_stamp(st, it->second.stamp)) return &it->second;
  std::vector<std::string> names;
  if (!read_directory(dir, &names)) return nullptr;
  DirectoryIndex index;
  settle_stamp(&st);
  index.stamp = st;
  index.by_lower.reserve(names.size());
  for (auto& name : names) index.by_lower.emplace(ascii_lower(name), std::move(name));
  return &(indexes[dir] = std::move(index));
}

void split_host_path(const std::string& path, std::string* dir, std::string* name) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir->clear();
    *name = path;
  } else {
    *dir = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

// Keeps a known directory index current after this process added or removed
// `name` in `dir`.
void note_change(const std::string& host, bool added) {
  std::string dir, name;
  split_host_path(host, &dir, &name);
  auto& indexes = directory_indexes();
  auto it = indexes.find(dir);
  if (it == indexes.end() || name.empty()) return;
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    indexes.erase(it);
    return;
  }
  auto& by_lower = it->second.by_lower;
  std::string lower = ascii_lower(name);
  auto range = by_lower.equal_range(lower);
  auto found = std::find_if(range.first, range.second,
                            [&](const auto& kv) { return kv.second == name; });
  if (added && found == range.second) by_lower.emplace(lower, name);
  if (!added && found != range.second) by_lower.erase(found);
  settle_stamp(&st);
  it->second.stamp = st;
}

bool entry_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The spelling under which `name` exists in `dir`, exact spelling first.
bool resolve_component(const std::string& dir, const std::string& name,
                       std::string* spelled) {
  if (name == "." || name == ".." || entry_exists(dir + name)) {
    *spelled = name;
    return true;
  }
  const DirectoryIndex* index = current_index(dir);
  if (index == nullptr) return false;
  auto it = index->by_lower.find(ascii_lower(name));
  if (it == index->by_lower.end()) return false;
  *spelled = it->second;
  return true;
}

}  // namespace dos
