// DOS directory search: find-first and find-next by wildcard pattern and
// attributes, and the DOS wildcard match itself.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace dos {

bool has_wildcards(std::string_view text) {
  // A plain loop: find_first_of searches the set once per character.
  for (char c : text)
    if (c == '*' || c == '?') return true;
  return false;
}

namespace {

// One part (base or extension) of a DOS pattern against the same part of a
// name: "*" any run, "?" one character or nothing at the end of the part.
bool match_part(std::string_view pattern, std::string_view text) {
  const size_t n = text.size();
  // reachable[j]: the pattern prefix seen so far can match text[0..j).
  std::vector<char> reachable(n + 1, 0), next(n + 1, 0);
  reachable[0] = 1;
  for (char p : pattern) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= n; ++j) {
      if (!reachable[j]) continue;
      if (p == '*') {
        for (size_t k = j; k <= n; ++k) next[k] = 1;
        break;
      }
      if (j == n) {
        if (p == '?') next[j] = 1;  // "?" past the end matches nothing
        continue;
      }
      if (p == '?' || ascii_lower(p) == ascii_lower(text[j])) next[j + 1] = 1;
    }
    reachable.swap(next);
  }
  return reachable[n] != 0;
}

void split_at_last_dot(std::string_view s, std::string_view* base,
                       std::string_view* ext, bool* has_dot) {
  size_t dot = s.find_last_of('.');
  *has_dot = dot != std::string_view::npos;
  *base = *has_dot ? s.substr(0, dot) : s;
  *ext = *has_dot ? s.substr(dot + 1) : std::string_view();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::string_view pb, pe, nb, ne;
  bool p_dot, n_dot;
  split_at_last_dot(pattern, &pb, &pe, &p_dot);
  split_at_last_dot(name, &nb, &ne, &n_dot);
  if (!p_dot && n_dot) return false;
  return match_part(pb, nb) && match_part(pe, ne);
}

struct FindState {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

void FindDeleter::operator()(FindState* state) const { delete state; }

namespace {

bool describe_entry(const std::string& dir, const std::string& name,
                    FindEntry* entry) {
  struct stat st;
  if (stat((dir + name).c_str(), &st) != 0) return false;
  uint8_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kDirectory;
  if (!(st.st_mode & S_IWUSR)) attributes |= kReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kHidden;
  if (S_ISREG(st.st_mode)) attributes |= kArchive;
  entry->name = name;
  entry->attributes = attributes;
  entry->size = S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
  entry->mtime = st.st_mtime;
  return true;
}

bool admitted(uint8_t attributes, unsigned wanted) {
  const unsigned special = kHidden | kSystem | kDirectory | kVolumeLabel;
  return (attributes & special & ~wanted) == 0;
}

// Names of `dir` equal to `name` ignoring case, the exact spelling first.
// The directory's index (read once, then kept current) answers for every
// name: looking a name up in its spellings one by one costs a search of the
// directory per spelling, which in a large inbound directory is the main
// cost of a search for a file that has not arrived. The index is as fresh
// as the directory's change time tells: an entry another program adds in
// the same clock tick as the change before the index was read is seen once
// the directory changes again (for an arrival: by the next run at the
// latest). Without an index (a directory that can be searched but not
// read) the spellings are tried.
std::vector<std::string> literal_matches(const std::string& dir,
                                         const std::string& name) {
  std::vector<std::string> names;
  if (const DirectoryIndex* index = current_index(dir)) {
    auto range = index->by_lower.equal_range(ascii_lower(name));
    for (auto it = range.first; it != range.second; ++it) names.push_back(it->second);
    auto exact = std::find(names.begin(), names.end(), name);
    if (exact != names.end()) std::rotate(names.begin(), exact, exact + 1);
    return names;
  }
  for (const std::string& candidate : {name, ascii_lower(name), ascii_upper(name)}) {
    if (entry_exists(dir + candidate) &&
        std::find(names.begin(), names.end(), candidate) == names.end()) {
      names.push_back(candidate);
    }
  }
  return names;
}

}  // namespace

bool find_first(std::string_view pattern_text, unsigned attributes,
                FindHandle* handle, FindEntry* entry) {
  handle->reset();
  std::string expanded;
  if (!expand_drive(pattern_text, &expanded)) return false;
  std::string dir_text, pattern;
  split_host_path(expanded, &dir_text, &pattern);
  std::string dir;
  if (!dir_text.empty() && !host_path(dir_text, &dir)) return false;
  if (!dir.empty() && dir.back() != '/') dir += '/';

  auto state = std::make_unique<FindState>();
  std::vector<std::string> names;
  if (pattern.empty()) {
    errno = ENOENT;
    return false;
  }
  if (has_wildcards(pattern)) {
    std::vector<std::string> all;
    if (!read_directory(dir, &all)) return false;
    for (auto& name : all) {
      if (wildcard_match(pattern, name)) names.push_back(std::move(name));
    }
  } else {
    names = literal_matches(dir, pattern);
  }
  for (const auto& name : names) {
    FindEntry found;
    if (describe_entry(dir, name, &found) && admitted(found.attributes, attributes)) {
      state->entries.push_back(std::move(found));
    }
  }
  handle->reset(state.release());
  if (!find_next(handle, entry)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool find_next(FindHandle* handle, FindEntry* entry) {
  FindState* state = handle->get();
  if (state == nullptr || state->next >= state->entries.size()) {
    errno = ENOENT;
    return false;
  }
  *entry = state->entries[state->next++];
  return true;
}

}  // namespace dos
