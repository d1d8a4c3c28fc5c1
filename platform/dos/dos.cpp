// Operating-system services on a POSIX host. See dos.h for the contract.
#include "platform/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dos {

// ------------------------------------------------------------ characters

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

namespace {

// Code page 437, one UTF-8 text per byte. 0x00 shows as a blank; the other
// control bytes show as the glyphs the PC display gives them.
const char* const kCp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

}  // namespace

const char* cp437_to_utf8(uint8_t byte) { return kCp437[byte]; }

std::string cp437_to_utf8(std::string_view cp437_text) {
  std::string out;
  out.reserve(cp437_text.size() * 2);
  for (unsigned char c : cp437_text) out += kCp437[c];
  return out;
}

// ---------------------------------------------------- directory entries

namespace {

// Entries of one directory by lower-cased name, so that a case-insensitive
// lookup does not read the directory each time. Valid while the directory's
// modification time and inode are those seen when it was read; changes this
// process makes through this module are applied to it directly.
struct DirectoryIndex {
  struct timespec mtime {};
  ino_t inode = 0;
  dev_t device = 0;
  std::unordered_multimap<std::string, std::string> by_lower;
};

std::map<std::string, DirectoryIndex>& directory_indexes() {
  static std::map<std::string, DirectoryIndex> indexes;
  return indexes;
}

bool same_stamp(const struct stat& st, const DirectoryIndex& index) {
  return st.st_mtim.tv_sec == index.mtime.tv_sec &&
         st.st_mtim.tv_nsec == index.mtime.tv_nsec &&
         st.st_ino == index.inode && st.st_dev == index.device;
}

// Reads every name of `dir` ("." for the current directory).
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
  if (it != indexes.end() && same_stamp(st, it->second)) return &it->second;
  std::vector<std::string> names;
  if (!read_directory(dir, &names)) return nullptr;
  DirectoryIndex index;
  index.mtime = st.st_mtim;
  index.inode = st.st_ino;
  index.device = st.st_dev;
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
  it->second.mtime = st.st_mtim;
  it->second.inode = st.st_ino;
  it->second.device = st.st_dev;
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

}  // namespace

// ----------------------------------------------------------------- paths

bool drive_mapped(char letter) {
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    return false;
  }
  std::string var = std::string("FREQ_DRIVE_") + ascii_upper(letter);
  const char* value = std::getenv(var.c_str());
  return value != nullptr && *value != '\0';
}

namespace {

bool has_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// "\" to "/" and the drive replaced by its mapping; false for an unmapped drive.
bool expand_drive(std::string_view text, std::string* out) {
  std::string t(text);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (!has_drive(t)) {
    *out = std::move(t);
    return true;
  }
  if (!drive_mapped(t[0])) {
    errno = ENOENT;
    return false;
  }
  std::string var = std::string("FREQ_DRIVE_") + ascii_upper(t[0]);
  std::string root = std::getenv(var.c_str());
  std::string rest = t.substr(2);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  *out = root + rest;
  return true;
}

}  // namespace

bool host_path(std::string_view path_text, std::string* host) {
  std::string expanded;
  if (!expand_drive(path_text, &expanded)) return false;
  std::string result;
  size_t pos = 0;
  if (!expanded.empty() && expanded[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool resolving = true;
  while (pos <= expanded.size()) {
    size_t slash = expanded.find('/', pos);
    size_t end = slash == std::string::npos ? expanded.size() : slash;
    std::string component = expanded.substr(pos, end - pos);
    if (!component.empty()) {
      std::string spelled = component;
      if (resolving && !resolve_component(result, component, &spelled)) {
        resolving = false;  // later components cannot exist either
        spelled = component;
      }
      result += spelled;
    }
    if (slash == std::string::npos) break;
    if (!component.empty()) result += '/';
    pos = slash + 1;
  }
  *host = std::move(result);
  return true;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty()) return false;
  bool dots_only = true;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    if (c != '.') dots_only = false;
  }
  return !dots_only;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// ------------------------------------------------------ directory search

bool has_wildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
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

// ------------------------------------------------------- files and locks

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
  ::close(fd);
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
  }
  bool existed = creates && entry_exists(host);
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return false;
  if (mode == OpenMode::kReadFile && !settle_regular_file(fd)) return false;
  if (share != Share::kNoFlock) {
    int how = (share == Share::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(fd, how) != 0) {
      ::close(fd);
      errno = EACCES;
      return false;
    }
  }
  if (creates && !existed) note_change(host, true);
  file->fd = fd;
  return true;
}

void close_file(File* file) {
  if (file->fd >= 0) ::close(file->fd);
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

}  // namespace

ssize_t copy_between(const File& from, const File& to, size_t count, int64_t offset) {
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
}

void start_writeback(const File& file, int64_t offset, int64_t length) {
  ::sync_file_range(file.fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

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

bool file_exists(std::string_view path_text) {
  std::string host;
  return host_path(path_text, &host) && entry_exists(host);
}

bool is_directory(std::string_view path_text) {
  std::string host;
  struct stat st;
  return host_path(path_text, &host) && stat(host.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool remove_file(std::string_view path_text) {
  std::string host;
  if (!host_path(path_text, &host)) return false;
  if (::unlink(host.c_str()) != 0) return false;
  note_change(host, false);
  return true;
}

bool rename_file(std::string_view from_text, std::string_view to_text) {
  std::string from, to;
  if (!host_path(from_text, &from) || !host_path(to_text, &to)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  note_change(from, false);
  note_change(to, true);
  return true;
}

bool link_file(std::string_view from_text, std::string_view to_text) {
  std::string from, to;
  if (!host_path(from_text, &from) || !host_path(to_text, &to)) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  note_change(to, true);
  return true;
}

bool sync_directory_of(std::string_view path_text) {
  std::string host, dir, name;
  if (!host_path(path_text, &host)) return false;
  split_host_path(host, &dir, &name);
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
  note_change(host, true);
  return true;
}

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

// --------------------------------------------------------- time, process

std::time_t now() { return std::time(nullptr); }

std::tm local_time(std::time_t when) {
  std::tm result{};
  localtime_r(&when, &result);
  return result;
}

std::tm local_now() { return local_time(now()); }

uint16_t process_number() {
  uint16_t number = uint16_t(getpid() & 0xFFFF);
  return number == 0 ? uint16_t(0xFFFF) : number;
}

double wait_scale() {
  static const double scale = [] {
    const char* text = std::getenv("FREQ_WAIT_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.0) || value > 1000.0) return 1.0;
    return value;
  }();
  return scale;
}

void pause_ms(int milliseconds) {
  double scaled = double(milliseconds) * wait_scale();
  if (scaled <= 0.0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(int64_t(scaled * 1000.0)));
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace dos
