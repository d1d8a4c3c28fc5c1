// Operating-system services of the system: every file, directory, lock, clock
// and console call of the programs goes through this header and its
// companions, clock.h (time, sleeps and pauses, included here), terminal.h
// (the process's own console) and link_io.h (the descriptors of a caller's
// link and the signals that end its program), so the rest of the code never
// touches the host directly.
//
// Path texts: every function that takes a `path_text` accepts a configured
// DOS-style text ("C:\BBS\INBOUND\FILE.ZIP", drive X mapped by the
// environment variable FREQ_DRIVE_X) or a Unix text ("/srv/bbs/in/x"), and
// translates it with host_path() first.
//
// Failures: functions that return bool leave the cause in errno when they
// return false (ENOENT for an unmapped drive).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/clock.h"

// Files over 2 GiB, directories on large file systems and dates past 2038
// need 64-bit offsets and time; the build sets _FILE_OFFSET_BITS=64 and
// _TIME_BITS=64 for every target, and a target where they do not take
// effect is refused here rather than built to fail at run time.
static_assert(sizeof(off_t) == 8, "64-bit off_t required: build with _FILE_OFFSET_BITS=64");
static_assert(sizeof(std::time_t) == 8, "64-bit time_t required: build with _TIME_BITS=64");

namespace dos {

// ---------------------------------------------------------------- paths

// Turns a DOS-style or Unix-style path text into a host path:
//   - "\" becomes "/";
//   - a leading drive "X:" is replaced by $FREQ_DRIVE_X (X in upper case);
//     a drive without a mapping makes the call fail (false, errno ENOENT);
//   - each component that does not exist with its exact spelling is matched
//     against the entries of its directory without regard to ASCII case;
//     components that match nothing are kept as written (new files are
//     created with the spelling given).
// A relative text stays relative to the current directory.
bool host_path(std::string_view path_text, std::string* host);

// True when `letter` names a drive: a mapped FREQ_DRIVE_X.
bool drive_mapped(char letter);

// True when `name`, taken from outside input, may be used as a file name
// inside a directory: not empty, no "/", "\", ":" or NUL, not dots only.
bool is_plain_file_name(std::string_view name);

// The current working directory of the process ("/..." form).
std::string current_directory();

// --------------------------------------------------- directory search

enum Attribute : uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

// DOS wildcard match, ASCII case ignored. Name and pattern are split at
// their last dot into base and extension, which are matched separately:
// "*" matches any run of characters within its part, "?" one character or
// nothing at the end of its part. A pattern without a dot matches only names
// without one; "*.*" matches every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

// True when `text` contains "*" or "?".
bool has_wildcards(std::string_view text);

struct FindEntry {
  std::string name;        // as spelled on disk
  uint8_t attributes = 0;  // Attribute bits derived from POSIX (see .cpp)
  int64_t size = 0;        // bytes; 0 for directories
  std::time_t mtime = 0;   // last modification, seconds since 1970
};

struct FindState;  // opaque search state

struct FindDeleter {
  void operator()(FindState* state) const;
};
using FindHandle = std::unique_ptr<FindState, FindDeleter>;

// DOS find-first: `pattern_text` is a path text whose last component may
// hold wildcards. Ordinary, read-only and archive entries always match;
// hidden, system and directory entries only when `attributes` includes
// their bit. "." and ".." are never returned. Returns false (ENOENT) when
// nothing matches. A pattern without wildcards is looked up directly, so
// its cost does not grow with the size of the directory.
bool find_first(std::string_view pattern_text, unsigned attributes,
                FindHandle* handle, FindEntry* entry);
// DOS find-next on a handle from find_first; false when no entry is left.
bool find_next(FindHandle* handle, FindEntry* entry);

// ------------------------------------------------- directory listings

// A listing of one directory for a program that looks up many names in it,
// such as every request of a run in the inbound directory: the directory
// text is translated once, its names are read once, and a lookup is a
// search in memory. The listing stays fresh as the directory's change time
// tells: at most once a second of run time a lookup compares that time and
// the directory's identity with those seen when the names were read, and
// reads the names anew (translating the text anew when the directory itself
// was replaced) when they differ. So an entry that lands during the run is
// found by a later lookup of the run or, at the latest (when it landed in
// the same clock tick as the read), by the next run's listing; an entry
// that went away may still be listed, so whoever opens a listed entry
// copes with its absence.
enum class EntryKind { kFile, kDirectory, kSymbolicLink, kOther };

struct ListedEntry {
  std::string name;                  // as spelled on disk
  EntryKind kind = EntryKind::kOther;  // of the entry itself, links not followed
};

struct ListingState;  // opaque

struct ListingDeleter {
  void operator()(ListingState* state) const;
};
using Listing = std::unique_ptr<ListingState, ListingDeleter>;

// Reads the listing of directory `dir_text` (a path text). False with errno
// when it is no directory that can be read.
bool open_listing(std::string_view dir_text, Listing* listing);

// The entries whose whole name equals `name` ignoring ASCII case, the exact
// spelling first.
std::vector<ListedEntry> listing_find(const Listing& listing, std::string_view name);

// The directory as a host path ending in "/", as translated when the names
// were last read: join a listed name to it to reach the entry.
const std::string& listing_directory(const Listing& listing);

// ------------------------------------------------------- files, locks

enum class OpenMode {
  kRead,        // existing file, read only
  kReadWrite,   // existing file, read and write
  kCreate,      // create or truncate, read and write
  kCreateNew,   // create, fail (EEXIST) when the file exists
  kAppend,      // existing file, writes go to the end
  kAppendCreate, // as kAppend, created when missing
  kReadFile,    // existing regular file, read only; a directory, pipe or
                // device fails at once (EISDIR, ENODEV) instead of waiting
  kReadFileNoLink,  // as kReadFile, and a symbolic link under the name fails
                    // (ELOOP) instead of being followed
  kReadWriteCreate  // read and write, created when missing, never truncated
};

// How other openers are kept out, emulated with flock() on the whole file
// (the convention of the FoxPro-family xBase programs on this host):
// kDenyNone holds a shared flock, kExclusive an exclusive one; an open that
// would conflict fails at once with EACCES.
enum class Share { kDenyNone, kExclusive, kNoFlock };

struct File {
  int fd = -1;
  bool is_open() const { return fd >= 0; }
};

bool open_file(std::string_view path_text, OpenMode mode, Share share,
               File* file);
void close_file(File* file);

// Positioned I/O. Both return the byte count, or -1 with errno. A short
// count means end of file (read) or a full disk (write).
ssize_t read_at(const File& file, void* buffer, size_t count, int64_t offset);
ssize_t write_at(const File& file, const void* buffer, size_t count,
                 int64_t offset);
// Writes at the end of the file (the file was opened kAppend/kAppendCreate).
ssize_t write_append(const File& file, const void* buffer, size_t count);

int64_t file_size(const File& file);  // -1 with errno on failure
// The whole of a file opened with `mode` and `share` (a read mode); false
// with errno when it cannot be opened or read.
bool read_whole_file(std::string_view path_text, OpenMode mode, Share share,
                     std::string* bytes);
bool truncate_file(const File& file, int64_t size);
bool sync_file(const File& file);     // data and metadata on disk
// Copies `count` bytes at `offset` of `from` to the same offset of `to`
// inside the kernel where it can (no trip through a buffer of ours), else
// through a buffer. Holes of `from` (sparse files) that lie past the end
// of `to` are not written but left holes, read as zeros like the source;
// the end of `to` is moved past such a hole at the end of the range.
// Returns the byte count (short at end of file or on a full disk), or -1
// with errno.
ssize_t copy_between(const File& from, const File& to, size_t count, int64_t offset);
// Starts writing `length` bytes at `offset` of `file` to disk without
// waiting, so that a later sync_file has less left to wait for. A hint:
// failure is not reported.
void start_writeback(const File& file, int64_t offset, int64_t length);

enum class LockKind { kShared, kExclusive };

// Byte-range locks: they exclude other processes (also those using
// traditional POSIX locks on the same bytes) and other opens of the same
// file within this process. A lock goes with the open file: closing it, or
// the death of the process, releases it. On Linux they are open-file-
// description locks; elsewhere traditional POSIX locks, with the per-open
// rules kept inside the process (see locks.cpp for what differs).
// try_lock returns false at once (EAGAIN) when the range is held elsewhere;
// wait_lock blocks until it is had.
bool try_lock(const File& file, int64_t offset, int64_t length, LockKind kind);
bool wait_lock(const File& file, int64_t offset, int64_t length, LockKind kind);
bool unlock(const File& file, int64_t offset, int64_t length);

// What tells one file from another that later takes its name: the same
// device, inode, size and modification time mean the same file unchanged.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool file_identity(const File& file, FileIdentity* identity);
// Of the entry itself: a symbolic link is not followed.
bool entry_identity(std::string_view path_text, FileIdentity* identity);

// Whole-file helpers on path texts.
bool file_exists(std::string_view path_text);       // any kind of entry
bool is_directory(std::string_view path_text);
bool remove_file(std::string_view path_text);       // ENOENT when missing
bool rename_file(std::string_view from_text, std::string_view to_text);
// Gives the file `from_text` the second name `to_text` (a hard link); fails
// with EEXIST when `to_text` exists, so it publishes a finished file under a
// name atomically without replacing anything.
bool link_file(std::string_view from_text, std::string_view to_text);
bool sync_directory_of(std::string_view path_text); // fsync of the parent
bool make_directory(std::string_view path_text);

// Free bytes for an unprivileged user on the file system holding the
// path (the nearest existing directory above it when the path names no
// existing entry: DOS gives the free space of the drive). -1 with errno
// ENOENT for an unmapped drive.
int64_t free_space(std::string_view path_text);

// ---------------------------------------------------------- process
//
// The clock, sleeps and pauses: clock.h.

// A 16-bit number that identifies this running process, standing in for the
// DOS program segment (the low 16 bits of the process id, never 0).
uint16_t process_number();

// Asks the memory allocator to keep memory the program frees for its own
// reuse instead of handing it back to the system at once: a program that
// reads large files in large buffers, one pass after another, then maps
// and clears fresh pages only once. A hint: failure is not reported.
void keep_freed_memory();

// True when file descriptor `fd` (1 for standard output) is a terminal:
// colour and screen-clearing sequences are sent only then.
bool is_terminal(int fd);

// ---------------------------------------------------------- descriptors

// A pipe that a signal handler writes one byte into (signal_wake), so that
// a wait which polls its read end cannot miss a signal that lands just
// before the wait begins. Both ends non-blocking, closed on exec and above
// the standard descriptors; false with errno when the pipe cannot be made.
bool open_wake_pipe(int* read_fd, int* write_fd);
void signal_wake(int write_fd);  // async-signal-safe; errno kept

// What an open descriptor is, for messages: "a pipe", "a socket",
// "/dev/null, a character device", "/tmp/x, a regular file" (the path
// where the host can tell it). "" when `fd` is not open.
std::string describe_descriptor(int fd);

// ---------------------------------------------------------- characters

// UTF-8 text of one CP437 byte. Control bytes 0x01-0x1F and 0x7F give their
// CP437 glyphs (0x01 smiley, 0x18 up arrow, ...); 0x00 gives a blank.
const char* cp437_to_utf8(uint8_t byte);
std::string cp437_to_utf8(std::string_view cp437_text);

// The last byte `byte` in data[0, size), or nullptr when there is none.
const char* find_last_byte(const char* data, size_t size, char byte);

// ASCII-only case helpers (DOS names ignore the case of ASCII letters only).
char ascii_upper(char c);
char ascii_lower(char c);
std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
bool equal_ignore_case(std::string_view a, std::string_view b);

// The number at the start of `text` as the C library's atoi reads it:
// leading white space, a sign, then digits up to the first non-digit; no
// digits give 0. Saturates instead of overflowing.
int64_t leading_number(std::string_view text);

}  // namespace dos
