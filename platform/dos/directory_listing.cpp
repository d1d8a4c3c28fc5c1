// Directory listings: one directory's names read once and looked up in
// memory, kept fresh by the directory's change time (see dos.h).
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

namespace dos {

struct ListingState {
  std::string dir_text;  // as given, translated again when the directory is replaced
  std::string host_dir;  // ends in "/" (or is "" for the current directory)
  struct stat stamp {};  // of the directory when its names were read
  int64_t checked_ms = 0;  // monotonic time of the last check
  unsigned lookups = 0;  // since the clock was last read
  std::unordered_multimap<std::string, ListedEntry> by_lower;
};

void ListingDeleter::operator()(ListingState* state) const { delete state; }

namespace {

constexpr int64_t kCheckIntervalMs = 1000;
// Lookups between two readings of the clock: a run looks up names far
// faster than once a second, and reading the clock for each is its cost.
constexpr unsigned kLookupsPerClockReading = 64;

EntryKind kind_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kDirectory;
    case DT_LNK: return EntryKind::kSymbolicLink;
    default: return EntryKind::kOther;
  }
}

// The kind of an entry whose directory record does not say (some file
// systems leave it unknown): asked of the entry itself.
EntryKind kind_by_lstat(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return EntryKind::kOther;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kSymbolicLink;
  return EntryKind::kOther;
}

bool same_directory(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

bool stat_directory(const std::string& host_dir, struct stat* st) {
  if (stat(host_dir.empty() ? "." : host_dir.c_str(), st) != 0) return false;
  if (S_ISDIR(st->st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Reads the names of the directory; the stamp is taken before the names,
// so an entry added after it makes the stamp differ at the next check.
bool read_names(ListingState* state) {
  struct stat st;
  if (!stat_directory(state->host_dir, &st)) return false;
  DIR* d = opendir(state->host_dir.empty() ? "." : state->host_dir.c_str());
  if (d == nullptr) return false;
  state->by_lower.clear();
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry;
    entry.kind = e->d_type == DT_UNKNOWN ? kind_by_lstat(state->host_dir + name)
                                         : kind_of(e->d_type);
    entry.name = name;
    state->by_lower.emplace(ascii_lower(name), std::move(entry));
  }
  closedir(d);
  settle_stamp(&st);
  state->stamp = st;
  state->checked_ms = monotonic_ms();
  return true;
}

bool translate(ListingState* state) {
  std::string host;
  if (!host_path(state->dir_text, &host)) return false;
  if (!host.empty() && host.back() != '/') host += '/';
  state->host_dir = std::move(host);
  return true;
}

// The names read anew when the directory changed since they were read; a
// directory that went away or was replaced is looked for by its text again.
// When that fails the names read last stay: they are as good as the
// directory was when last seen.
void refresh_if_changed(ListingState* state) {
  if (++state->lookups < kLookupsPerClockReading) return;
  state->lookups = 0;
  int64_t now_ms = monotonic_ms();
  if (now_ms - state->checked_ms < kCheckIntervalMs) return;
  state->checked_ms = now_ms;
  struct stat st;
  if (stat_directory(state->host_dir, &st) && same_directory(st, state->stamp)) {
    if (!same_directory_stamp(st, state->stamp)) read_names(state);
    return;
  }
  ListingState fresh;
  fresh.dir_text = state->dir_text;
  if (translate(&fresh) && read_names(&fresh)) *state = std::move(fresh);
}

}  // namespace

bool open_listing(std::string_view dir_text, Listing* listing) {
  listing->reset();
  auto state = std::make_unique<ListingState>();
  state->dir_text = std::string(dir_text);
  if (!translate(state.get()) || !read_names(state.get())) return false;
  listing->reset(state.release());
  return true;
}

std::vector<ListedEntry> listing_find(const Listing& listing, std::string_view name) {
  std::vector<ListedEntry> found;
  if (!listing) return found;
  refresh_if_changed(listing.get());
  auto range = listing->by_lower.equal_range(ascii_lower(name));
  for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  auto exact = std::find_if(found.begin(), found.end(),
                            [&](const ListedEntry& e) { return e.name == name; });
  if (exact != found.end()) std::rotate(found.begin(), exact, exact + 1);
  return found;
}

const std::string& listing_directory(const Listing& listing) {
  static const std::string none;
  return listing ? listing->host_dir : none;
}

}  // namespace dos
