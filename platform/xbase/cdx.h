// Compound index files in the FoxPro CDX on-disk layout: a tag directory and,
// per tag, a B-tree of 512-byte nodes (interior nodes and compact leaf nodes)
// over fixed-length character keys, ascending, duplicates allowed, equal keys
// ordered by record number.
//
// This module knows the file layout only. Locking of the index (the byte at
// 0x7FFFFFFE of the .CDX) and the order of data and index writes are the
// table engine's; it calls these functions while holding the right lock.
//
// Every function returns an xbase::ErrorCode (0 on success). A damaged file
// (page pointer outside the file, a loop in the tree, a node whose counts do
// not fit its page) gives kErrIndexFile and never a write into the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/xbase/xbase_error.h"

namespace xbase {

struct CdxTagSpec {
  std::string name;            // stored upper case, cut to 10 characters
  std::string key_expression;  // a field name, e.g. "F_NAME"
  int key_length = 0;          // the field's width, 1 to 240
};

// One key as the index holds it: exactly key_length bytes (blank-padded)
// and the record number (1-based) it points to.
struct CdxKey {
  std::string key;
  uint32_t recno = 0;
};

struct CdxTag {
  CdxTagSpec definition;
  uint32_t header_offset = 0;  // file offset of the tag's 1024-byte header
};

// An open compound index file. Holds no page cache across calls, so another
// process's changes are seen by the next call made under the engine's lock.
struct CdxFile {
  dos::File file;
  std::vector<CdxTag> tags;
};

// Writes a complete new index file into `file` (already open, truncated to
// zero): header, tag directory and one tag per definition, each built from
// `keys_per_tag[i]`, which need not be sorted. Used when an index is created
// and by pack.
int cdx_build(const dos::File& file, const std::vector<CdxTagSpec>& specs,
              std::vector<std::vector<CdxKey>> keys_per_tag);

// Reads and checks the header and tag directory of an open file.
int cdx_load(const dos::File& file, CdxFile* cdx);

// Index of the tag named `name` (case ignored; like the stored names, cut
// to 10 characters, so "USERNAME_TAG" finds "USERNAME_T") in cdx.tags, or -1.
int cdx_find_tag(const CdxFile& cdx, std::string_view name);

// Inserts one key into tag `tag`, splitting nodes as needed; `key` is
// blank-padded or cut to the tag's key length.
int cdx_insert(const CdxFile& cdx, int tag, std::string_view key,
               uint32_t recno);

// Walks tag `tag` in key order and returns every key with its record number.
// Checks the whole tree on the way (kErrIndexFile when damaged).
int cdx_read_all(const CdxFile& cdx, int tag, std::vector<CdxKey>* keys);

// Forward cursor over one tag in key order, reading one leaf at a time.
// Each key it returns is above the one before (by key, then record number).
// When the leaf chain does not match what it saw (another writer split the
// leaf it is on), it finds its place again from the root, past the last key
// returned, so a scan that runs across other programs' inserts neither
// repeats nor drops a key that was there when it began.
struct CdxCursor {
  const CdxFile* cdx = nullptr;
  int tag = -1;
  uint32_t leaf_offset = 0;       // current leaf, 0 when past the end
  std::vector<CdxKey> leaf_keys;  // decoded keys of the current leaf
  size_t position = 0;            // next key within leaf_keys
  uint32_t pages_seen = 0;        // guards against loops in the leaf chain
  uint32_t right_offset = 0;      // right sibling of the current leaf
  int key_length = 0;             // of the tag
  int64_t file_size = 0;          // pages beyond it are re-checked
  bool has_last = false;          // a key was returned
  CdxKey last;                    // the last key returned
  // The whole file as read at one instant (cdx_cursor_hold_file): leaves
  // then come from it, with no read and no lock, and the scan sees the
  // tag as it stood at that instant. A leaf chain that does not hold
  // together in it is damage.
  std::shared_ptr<const std::string> image;
};

int cdx_cursor_first(const CdxFile& cdx, int tag, CdxCursor* cursor);
// Right after cdx_cursor_first, under the same lock: reads the whole file
// for the cursor when it is at most `limit` bytes (otherwise the cursor
// goes on reading leaf by leaf). Returns kErrRead when the read fails.
int cdx_cursor_hold_file(CdxCursor* cursor, int64_t limit);
// True when the cursor's next key may need a read of the file (and so the
// index lock): it holds no image and its current leaf is used up.
bool cdx_cursor_needs_file(const CdxCursor& cursor);
// Sets *key to the next key (and its record number) in key order; returns
// kEnd after the last key.
int cdx_cursor_next(CdxCursor* cursor, CdxKey* key);

// After an update, while the engine still holds the index lock: stores the
// free-page pointer and raises the change counter in the header (bytes 4 to
// 11), which other xBase programs compare to drop their cached pages.
int cdx_mark_changed(const CdxFile& cdx);

}  // namespace xbase
