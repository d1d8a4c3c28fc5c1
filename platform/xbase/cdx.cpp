// Compound index files in the FoxPro CDX layout. See cdx.h for the contract.
//
// File layout (all numbers little-endian unless said otherwise):
//
//   0     file header, 1024 bytes: the header of the tag directory, itself a
//         compact index whose keys are tag names and whose "record numbers"
//         are the file offsets of the tag headers
//   1024  pages of the tag directory tree
//   ...   per tag: a 1024-byte tag header, then its 512-byte nodes
//
// Index header (file header and every tag header):
//   0   root node offset           4   free-page list head (-1: none)
//   8   change counter, big-endian 12  key length (16 bits)
//   14  options: 0x20 compact, 0x40 compound, 0x80 tag directory, 1 unique
//   15  signature (1)              502 sort order (0 ascending)
//   504 key + FOR expression pool length   506 FOR expression pool length
//   510 key expression pool length 512 pool: key expression NUL, FOR NUL
//
// Node, 512 bytes: 0 attributes (bit 0 root, bit 1 leaf), 2 key count,
// 4 left sibling, 8 right sibling (-1 at either end of a level).
//   interior: from 12, entries of key bytes, record number and child page
//     offset, both numbers big-endian; the key of an entry is the greatest
//     key (with its record number) below that child.
//   leaf: 12 free bytes, 14 record-number mask, 18 duplicate-count mask,
//     19 trailing-count mask, 20/21/22 bit widths of record number,
//     duplicate count and trailing count, 23 bytes per entry; from 24 the
//     packed entries (record number in the low bits, then the duplicate
//     count, then the trailing count), and from the end of the node
//     downwards each key's bytes without the leading bytes it shares with
//     the key before it (the duplicate count) and without its trailing
//     blanks (the trailing count).
//
// Keys order by their bytes, then by record number.
#include "platform/xbase/cdx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

#include "platform/bytes/byte_order.h"

namespace xbase {
namespace {

constexpr int kPage = 512;
constexpr int kHeaderSize = 1024;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kMaxKeyLength = 240;
constexpr int kMaxTagName = 10;
constexpr int kMaxDepth = 64;

constexpr int kLeafDataStart = 24;
constexpr int kLeafSpace = kPage - kLeafDataStart;  // 488
constexpr int kInteriorStart = 12;
constexpr int kInteriorSpace = kPage - kInteriorStart;  // 500

constexpr uint16_t kAttrRoot = 1;
constexpr uint16_t kAttrLeaf = 2;

constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptDirectory = 0x80;

// Header field offsets.
constexpr int kHdrRoot = 0;
constexpr int kHdrFree = 4;
constexpr int kHdrCounter = 8;
constexpr int kHdrKeyLength = 12;
constexpr int kHdrOptions = 14;
constexpr int kHdrSignature = 15;
constexpr int kHdrSortOrder = 502;
constexpr int kHdrTotalExprLength = 504;
constexpr int kHdrForExprLength = 506;
constexpr int kHdrKeyExprLength = 510;
constexpr int kHdrPool = 512;

// ------------------------------------------------------------ byte helpers

int read_exact(const dos::File& file, void* buffer, size_t count,
               int64_t offset) {
  ssize_t got = dos::read_at(file, buffer, count, offset);
  return got == ssize_t(count) ? kOk : kErrRead;
}

int write_exact(const dos::File& file, const void* buffer, size_t count,
                int64_t offset) {
  ssize_t put = dos::write_at(file, buffer, count, offset);
  return put == ssize_t(count) ? kOk : kErrWrite;
}

// A node pointer is usable when it names a whole page past the file header.
bool page_ok(uint32_t offset, int64_t file_size) {
  return offset % kPage == 0 && offset >= kHeaderSize &&
         int64_t(offset) + kPage <= file_size;
}

bool header_ok(uint32_t offset, int64_t file_size) {
  return offset % kPage == 0 && int64_t(offset) + kHeaderSize <= file_size;
}

// Compares two keys of equal length by bytes, then by record number.
int compare_keys(const char* a, uint32_t arec, const char* b, uint32_t brec,
                 int key_length) {
  int c = std::memcmp(a, b, size_t(key_length));
  if (c != 0) return c;
  return arec < brec ? -1 : (arec > brec ? 1 : 0);
}

std::string normalize_key(std::string_view key, int key_length) {
  std::string out(key.substr(0, size_t(key_length)));
  out.resize(size_t(key_length), ' ');
  return out;
}

// --------------------------------------------------------------- leaf nodes

// One key as the encoders see it: key_length bytes and a record number.
struct KeyRef {
  const char* data;
  uint32_t recno;
};

struct LeafLayout {
  int bytes;     // bytes per packed entry
  int rec_bits;  // record number bits
  int count_bits;  // bits of the duplicate and of the trailing count each
};

LeafLayout leaf_layout(int key_length, uint32_t max_recno) {
  LeafLayout layout;
  layout.count_bits = int(std::bit_width(unsigned(key_length)));
  int rec_needed = std::max(1, int(std::bit_width(max_recno)));
  int total = rec_needed + 2 * layout.count_bits;
  layout.bytes = std::max(3, (total + 7) / 8);
  layout.rec_bits = std::min(32, layout.bytes * 8 - 2 * layout.count_bits);
  return layout;
}

int trailing_blanks(const char* key, int key_length) {
  int n = 0;
  while (n < key_length && key[key_length - 1 - n] == ' ') ++n;
  return n;
}

int common_prefix(const char* a, const char* b, int limit) {
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Bytes a key takes in the key area of a leaf after `previous` (or first in
// its node when previous is null).
int stored_length(const char* key, const char* previous, int key_length,
                  int* dup_out, int* trail_out) {
  int trail = trailing_blanks(key, key_length);
  int dup = previous ? common_prefix(previous, key, key_length - trail) : 0;
  if (dup_out) *dup_out = dup;
  if (trail_out) *trail_out = trail;
  return key_length - dup - trail;
}

// Bytes the keys [first, first + n) take in one leaf with `layout`.
size_t leaf_bytes(const KeyRef* keys, size_t n, int key_length,
                  const LeafLayout& layout) {
  size_t total = n * size_t(layout.bytes);
  for (size_t i = 0; i < n; ++i) {
    total += size_t(stored_length(keys[i].data, i ? keys[i - 1].data : nullptr,
                                  key_length, nullptr, nullptr));
  }
  return total;
}

uint32_t max_recno_of(const KeyRef* keys, size_t n) {
  uint32_t m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, keys[i].recno);
  return m;
}

// Writes a leaf node holding keys [0, n) into `page` with `layout`.
// Returns false (page untouched) when they do not fit.
bool encode_leaf(const KeyRef* keys, size_t n, int key_length,
                 const LeafLayout& layout, uint16_t attributes, uint32_t left,
                 uint32_t right, uint8_t* page) {
  size_t used = leaf_bytes(keys, n, key_length, layout);
  if (used > size_t(kLeafSpace)) return false;
  std::memset(page, 0, kPage);
  le::store_u16(page + 0, attributes);
  le::store_u16(page + 2, uint16_t(n));
  le::store_u32(page + 4, left);
  le::store_u32(page + 8, right);
  le::store_u16(page + 12, uint16_t(kLeafSpace - used));
  uint32_t rec_mask =
      layout.rec_bits >= 32 ? 0xFFFFFFFFu : ((1u << layout.rec_bits) - 1);
  uint8_t count_mask = uint8_t((1u << layout.count_bits) - 1);
  le::store_u32(page + 14, rec_mask);
  page[18] = count_mask;
  page[19] = count_mask;
  page[20] = uint8_t(layout.rec_bits);
  page[21] = uint8_t(layout.count_bits);
  page[22] = uint8_t(layout.count_bits);
  page[23] = uint8_t(layout.bytes);
  uint8_t* entry = page + kLeafDataStart;
  size_t key_pos = kPage;
  for (size_t i = 0; i < n; ++i) {
    int dup, trail;
    int len = stored_length(keys[i].data, i ? keys[i - 1].data : nullptr,
                            key_length, &dup, &trail);
    uint64_t packed = uint64_t(keys[i].recno) |
                      (uint64_t(dup) << layout.rec_bits) |
                      (uint64_t(trail) << (layout.rec_bits + layout.count_bits));
    for (int b = 0; b < layout.bytes; ++b) entry[b] = uint8_t(packed >> (8 * b));
    entry += layout.bytes;
    key_pos -= size_t(len);
    std::memcpy(page + key_pos, keys[i].data + dup, size_t(len));
  }
  return true;
}

struct NodeHead {
  uint16_t attributes;
  uint16_t count;
  uint32_t left;
  uint32_t right;
};

NodeHead node_head(const uint8_t* page) {
  return NodeHead{le::load_u16(page), le::load_u16(page + 2), le::load_u32(page + 4),
                  le::load_u32(page + 8)};
}

bool is_leaf(const NodeHead& head) { return head.attributes & kAttrLeaf; }

// Decodes a leaf into `out` (resized to its key count), checking that its
// counts fit the page. kErrIndexFile when they do not.
int decode_leaf(const uint8_t* page, int key_length, std::vector<CdxKey>* out) {
  NodeHead head = node_head(page);
  int bytes = page[23];
  int rec_bits = page[20], dup_bits = page[21], trail_bits = page[22];
  if (bytes < 1 || bytes > 8 || rec_bits > 32 || dup_bits > 8 ||
      trail_bits > 8 || rec_bits + dup_bits + trail_bits > bytes * 8) {
    return kErrIndexFile;
  }
  size_t n = head.count;
  if (n * size_t(bytes) > size_t(kLeafSpace)) return kErrIndexFile;
  size_t entries_end = kLeafDataStart + n * size_t(bytes);
  uint64_t rec_mask = (uint64_t(1) << rec_bits) - 1;
  uint64_t dup_mask = (uint64_t(1) << dup_bits) - 1;
  uint64_t trail_mask = (uint64_t(1) << trail_bits) - 1;
  out->resize(n);
  size_t key_pos = kPage;
  const uint8_t* entry = page + kLeafDataStart;
  for (size_t i = 0; i < n; ++i, entry += bytes) {
    uint64_t packed = 0;
    for (int b = 0; b < bytes; ++b) packed |= uint64_t(entry[b]) << (8 * b);
    uint32_t recno = uint32_t(packed & rec_mask);
    int dup = int((packed >> rec_bits) & dup_mask);
    int trail = int((packed >> (rec_bits + dup_bits)) & trail_mask);
    if (dup + trail > key_length || (i == 0 && dup != 0)) return kErrIndexFile;
    int len = key_length - dup - trail;
    if (key_pos < entries_end + size_t(len)) return kErrIndexFile;
    key_pos -= size_t(len);
    CdxKey& k = (*out)[i];
    k.recno = recno;
    k.key.resize(size_t(key_length));
    char* d = k.key.data();
    if (dup) std::memcpy(d, (*out)[i - 1].key.data(), size_t(dup));
    std::memcpy(d + dup, page + key_pos, size_t(len));
    std::memset(d + dup + len, ' ', size_t(trail));
  }
  return kOk;
}

// ----------------------------------------------------------- interior nodes

struct InteriorEntry {
  std::string key;
  uint32_t recno = 0;
  uint32_t child = 0;
};

size_t interior_capacity(int key_length) {
  return size_t(kInteriorSpace / (key_length + 8));
}

void encode_interior(const std::vector<InteriorEntry>& entries, int key_length,
                     uint16_t attributes, uint32_t left, uint32_t right,
                     uint8_t* page) {
  std::memset(page, 0, kPage);
  le::store_u16(page + 0, attributes);
  le::store_u16(page + 2, uint16_t(entries.size()));
  le::store_u32(page + 4, left);
  le::store_u32(page + 8, right);
  uint8_t* p = page + kInteriorStart;
  for (const InteriorEntry& e : entries) {
    std::memcpy(p, e.key.data(), size_t(key_length));
    be::store_u32(p + key_length, e.recno);
    be::store_u32(p + key_length + 4, e.child);
    p += key_length + 8;
  }
}

int decode_interior(const uint8_t* page, int key_length, int64_t file_size,
                    std::vector<InteriorEntry>* out) {
  NodeHead head = node_head(page);
  if (head.count == 0 || head.count > interior_capacity(key_length)) {
    return kErrIndexFile;
  }
  out->resize(head.count);
  const uint8_t* p = page + kInteriorStart;
  for (size_t i = 0; i < head.count; ++i, p += key_length + 8) {
    InteriorEntry& e = (*out)[i];
    e.key.assign(reinterpret_cast<const char*>(p), size_t(key_length));
    e.recno = be::load_u32(p + key_length);
    e.child = be::load_u32(p + key_length + 4);
    if (!page_ok(e.child, file_size)) return kErrIndexFile;
  }
  return kOk;
}

int check_attributes(const NodeHead& head) {
  return (head.attributes & ~(kAttrRoot | kAttrLeaf)) ? kErrIndexFile : kOk;
}

// ----------------------------------------------------------- tree reading

// Reads every key of the tree whose root is `root`, in order, checking the
// structure: pointers inside the file, no page visited twice, all leaves at
// one depth, keys ascending, and a leaf chain that links the leaves in tree
// order (the cursor follows that chain).
constexpr int64_t kWholeReadLimit = int64_t(64) << 20;

int walk_tree(const dos::File& file, int64_t file_size, uint32_t root,
              int key_length, std::vector<CdxKey>* keys, bool read_whole_file) {
  keys->clear();
  if (!page_ok(root, file_size)) return kErrIndexFile;
  std::vector<uint8_t> visited(size_t(file_size / kPage), 0);
  struct Frame {
    std::vector<InteriorEntry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::vector<CdxKey> leaf;
  uint8_t page[kPage];
  uint32_t node = root;
  // For a tag's tree, which spans most of the file, the file is read in one
  // piece when it is not too large: one read per page would be the walk's
  // main cost. (The small tag directory is read page by page.)
  std::string image;
  if (read_whole_file && file_size <= kWholeReadLimit) {
    image.resize(size_t(file_size));
    if (read_exact(file, image.data(), image.size(), 0) != kOk) image.clear();
  }
  auto read_page = [&](uint32_t offset) {
    if (image.empty()) return read_exact(file, page, kPage, offset);
    memcpy(page, image.data() + offset, kPage);
    return int(kOk);
  };
  // Per depth: the node last visited there and its right link, which must
  // name the next node visited at that depth.
  std::vector<uint32_t> previous, expected_next;
  auto link_level = [&](size_t depth, uint32_t self, const NodeHead& head) {
    if (previous.size() <= depth) {
      previous.resize(depth + 1, kNone);
      expected_next.resize(depth + 1, kNone);
    }
    bool ok = head.left == previous[depth] &&
              (previous[depth] == kNone || self == expected_next[depth]);
    previous[depth] = self;
    expected_next[depth] = head.right;
    return ok;
  };
  int leaf_depth = -1;
  for (;;) {
    // Visit `node` at depth stack.size().
    if (!page_ok(node, file_size) || visited[node / kPage]) return kErrIndexFile;
    visited[node / kPage] = 1;
    if (int rc = read_page(node)) return rc;
    NodeHead head = node_head(page);
    if (check_attributes(head)) return kErrIndexFile;
    if (is_leaf(head)) {
      size_t depth = stack.size();
      if (leaf_depth < 0) leaf_depth = int(depth);
      if (int(depth) != leaf_depth || !link_level(depth, node, head)) {
        return kErrIndexFile;
      }
      if (int rc = decode_leaf(page, key_length, &leaf)) return rc;
      for (CdxKey& k : leaf) {
        if (!keys->empty() && keys->back().key > k.key) return kErrIndexFile;
        keys->push_back(std::move(k));
      }
      // Climb to the next unvisited child.
      for (;;) {
        if (stack.empty()) {
          for (uint32_t next : expected_next) {
            if (next != kNone) return kErrIndexFile;
          }
          return kOk;
        }
        Frame& top = stack.back();
        if (top.next < top.entries.size()) {
          node = top.entries[top.next++].child;
          break;
        }
        stack.pop_back();
      }
    } else {
      if (stack.size() >= size_t(kMaxDepth) ||
          !link_level(stack.size(), node, head)) {
        return kErrIndexFile;
      }
      Frame frame;
      if (int rc = decode_interior(page, key_length, file_size, &frame.entries)) {
        return rc;
      }
      for (size_t i = 1; i < frame.entries.size(); ++i) {
        if (frame.entries[i - 1].key > frame.entries[i].key) return kErrIndexFile;
      }
      node = frame.entries[0].child;
      frame.next = 1;
      stack.push_back(std::move(frame));
    }
  }
}

// ---------------------------------------------------------- header reading

struct IndexHeader {
  uint32_t root = 0;
  int key_length = 0;
  uint8_t options = 0;
  std::string key_expression;
};

int read_index_header(const dos::File& file, int64_t file_size, uint32_t offset,
                      IndexHeader* header) {
  if (!header_ok(offset, file_size)) return kErrIndexFile;
  uint8_t buf[kHeaderSize];
  if (int rc = read_exact(file, buf, sizeof buf, offset)) return rc;
  header->root = le::load_u32(buf + kHdrRoot);
  header->key_length = le::load_u16(buf + kHdrKeyLength);
  header->options = buf[kHdrOptions];
  const char* pool = reinterpret_cast<const char*>(buf + kHdrPool);
  header->key_expression.assign(pool, strnlen(pool, kHeaderSize - kHdrPool));
  if (header->key_length < 1 || header->key_length > kMaxKeyLength ||
      !(header->options & kOptCompact) || !page_ok(header->root, file_size)) {
    return kErrIndexFile;
  }
  return kOk;
}

void encode_index_header(uint8_t* buf, uint32_t root, int key_length,
                         uint8_t options, std::string_view key_expression) {
  std::memset(buf, 0, kHeaderSize);
  le::store_u32(buf + kHdrRoot, root);
  le::store_u32(buf + kHdrFree, kNone);
  le::store_u16(buf + kHdrKeyLength, uint16_t(key_length));
  buf[kHdrOptions] = options;
  buf[kHdrSignature] = 1;
  le::store_u16(buf + kHdrSortOrder, 0);
  uint16_t key_pool = uint16_t(key_expression.size() + 1);
  uint16_t for_pool = 1;
  le::store_u16(buf + kHdrTotalExprLength, uint16_t(key_pool + for_pool));
  le::store_u16(buf + kHdrForExprLength, for_pool);
  le::store_u16(buf + kHdrKeyExprLength, key_pool);
  std::memcpy(buf + kHdrPool, key_expression.data(), key_expression.size());
}

// ------------------------------------------------------------ bulk build

// Pages of one tree laid out from `first_page` on: leaves, then each
// interior level, the root last.
struct TreeImage {
  std::vector<uint8_t> pages;  // whole pages
  uint32_t root = 0;
};

// Builds the tree of the sorted `keys` into pages starting at file offset
// `first_page`.
void build_tree(const std::vector<KeyRef>& keys, int key_length,
                uint32_t first_page, TreeImage* image) {
  LeafLayout layout = leaf_layout(key_length, max_recno_of(keys.data(), keys.size()));
  struct LevelEntry {
    KeyRef last;
    uint32_t offset;
  };
  std::vector<LevelEntry> level;
  image->pages.clear();

  // Leaves: fill each as far as it goes.
  std::vector<std::pair<size_t, size_t>> leaf_ranges;
  size_t start = 0;
  while (start < keys.size() || leaf_ranges.empty()) {
    size_t used = 0, end = start;
    while (end < keys.size()) {
      const char* prev = end > start ? keys[end - 1].data : nullptr;
      size_t add = size_t(layout.bytes) +
                   size_t(stored_length(keys[end].data, prev, key_length,
                                        nullptr, nullptr));
      if (used + add > size_t(kLeafSpace)) break;
      used += add;
      ++end;
    }
    leaf_ranges.emplace_back(start, end);
    start = end;
    if (start >= keys.size()) break;
  }
  size_t n_leaves = leaf_ranges.size();
  image->pages.resize(n_leaves * kPage);
  for (size_t i = 0; i < n_leaves; ++i) {
    uint32_t offset = first_page + uint32_t(i * kPage);
    uint32_t left = i ? offset - kPage : kNone;
    uint32_t right = i + 1 < n_leaves ? offset + kPage : kNone;
    uint16_t attr = kAttrLeaf | (n_leaves == 1 ? kAttrRoot : 0);
    auto [s, e] = leaf_ranges[i];
    encode_leaf(keys.data() + s, e - s, key_length, layout, attr, left, right,
                image->pages.data() + i * kPage);
    if (e > s) level.push_back(LevelEntry{keys[e - 1], offset});
  }
  uint32_t next_offset = first_page + uint32_t(n_leaves * kPage);
  image->root = first_page;
  if (n_leaves == 1) return;

  // Interior levels, entries spread evenly over the nodes of a level.
  size_t capacity = interior_capacity(key_length);
  std::vector<InteriorEntry> entries;
  while (level.size() > 1) {
    size_t n_nodes = (level.size() + capacity - 1) / capacity;
    std::vector<LevelEntry> upper;
    size_t base = image->pages.size();
    image->pages.resize(base + n_nodes * kPage);
    size_t taken = 0;
    for (size_t i = 0; i < n_nodes; ++i) {
      size_t count = (level.size() - taken) / (n_nodes - i);
      uint32_t offset = next_offset + uint32_t(i * kPage);
      entries.resize(count);
      for (size_t j = 0; j < count; ++j) {
        const LevelEntry& le = level[taken + j];
        entries[j].key.assign(le.last.data, size_t(key_length));
        entries[j].recno = le.last.recno;
        entries[j].child = le.offset;
      }
      uint16_t attr = n_nodes == 1 ? kAttrRoot : 0;
      encode_interior(entries, key_length, attr, i ? offset - kPage : kNone,
                      i + 1 < n_nodes ? offset + kPage : kNone,
                      image->pages.data() + base + i * kPage);
      upper.push_back(LevelEntry{level[taken + count - 1].last, offset});
      taken += count;
    }
    image->root = next_offset + uint32_t((n_nodes - 1) * kPage);
    next_offset += uint32_t(n_nodes * kPage);
    level.swap(upper);
  }
}

// Sorts the keys of one tag into index order: a flat, blank-padded array
// of the keys in that order (read front to back by the tree builder, which
// runs much faster on neighbouring memory) and references into it.
void sort_keys(const std::vector<CdxKey>& keys, int key_length,
               std::string* flat, std::vector<KeyRef>* sorted) {
  const size_t n = keys.size();
  const size_t kl = size_t(key_length);
  // Keyed on the first eight key bytes as a number, blank-padded like the
  // stored key; ties are settled below on the rest and the record number.
  struct Item {
    uint64_t prefix;
    uint32_t index;
    uint32_t recno;
  };
  // The keys blank-padded in input order, read front to back here and
  // picked from (a smaller array than `keys`) when gathering.
  std::string input(n * kl, ' ');
  const int prefix_len = std::min(key_length, 8);
  std::vector<Item> items(n), spare(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& k = keys[i].key;
    uint8_t* slot = reinterpret_cast<uint8_t*>(input.data() + i * kl);
    std::memcpy(slot, k.data(), std::min(k.size(), kl));
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = (v << 8) | (b < prefix_len ? slot[b] : 0);
    items[i] = Item{v, uint32_t(i), keys[i].recno};
  }
  // Least significant byte first, each pass stable; the counts of all
  // eight bytes come from one pass, and a byte that is the same in every
  // key costs no pass.
  std::vector<std::array<size_t, 257>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const Item& it : items)
    for (int d = 0; d < 8; ++d) ++counts[size_t(d)][((it.prefix >> (8 * d)) & 0xFF) + 1];
  for (int d = 0; d < 8 && n > 0; ++d) {
    const int shift = 8 * d;
    std::array<size_t, 257>& count = counts[size_t(d)];
    if (count[((items[0].prefix >> shift) & 0xFF) + 1] == n) continue;
    for (int b = 0; b < 256; ++b) count[size_t(b) + 1] += count[size_t(b)];
    for (const Item& it : items) spare[count[(it.prefix >> shift) & 0xFF]++] = it;
    items.swap(spare);
  }
  std::vector<Item>().swap(spare);
  const size_t rest = kl - size_t(prefix_len);
  auto tie_less = [&](const Item& a, const Item& b) {
    if (rest) {
      int c = std::memcmp(input.data() + size_t(a.index) * kl + prefix_len,
                          input.data() + size_t(b.index) * kl + prefix_len, rest);
      if (c != 0) return c < 0;
    }
    return a.recno < b.recno;
  };
  for (size_t run = 0; run < n;) {
    size_t end = run + 1;
    while (end < n && items[end].prefix == items[run].prefix) ++end;
    if (end - run > 1) std::sort(items.begin() + std::ptrdiff_t(run),
                                 items.begin() + std::ptrdiff_t(end), tie_less);
    run = end;
  }
  flat->resize(n * kl);
  sorted->resize(n);
  for (size_t i = 0; i < n; ++i) {
    char* slot = flat->data() + i * kl;
    std::memcpy(slot, input.data() + size_t(items[i].index) * kl, kl);
    (*sorted)[i] = KeyRef{slot, items[i].recno};
  }
}

int check_definition(const CdxTagSpec& definition) {
  if (definition.name.empty() || definition.key_length < 1 || definition.key_length > kMaxKeyLength ||
      definition.key_expression.size() + 2 > size_t(kHeaderSize - kHdrPool)) {
    return kErrParameter;
  }
  return kOk;
}

int write_image(const dos::File& file, const std::vector<uint8_t>& image) {
  constexpr size_t kChunk = size_t(1) << 20;
  for (size_t pos = 0; pos < image.size(); pos += kChunk) {
    size_t n = std::min(kChunk, image.size() - pos);
    if (int rc = write_exact(file, image.data() + pos, n, int64_t(pos))) return rc;
  }
  return kOk;
}

// ------------------------------------------------------------ insertion

// One node on the path from the root to the insertion leaf.
struct PathNode {
  uint32_t offset = 0;
  NodeHead head{};
  std::vector<InteriorEntry> entries;  // interior nodes only
  size_t index = 0;                    // entry followed down
};

// Page allocation for one insertion: pages come from the free list first,
// then from the end of the file. Everything is read and checked before the
// insertion writes anything.
struct Allocator {
  const dos::File* file = nullptr;
  int64_t file_size = 0;
  uint32_t free_head = kNone;
  bool free_changed = false;
  int64_t end = 0;

  int take(uint32_t* offset) {
    if (free_head != kNone && free_head != 0) {
      if (!page_ok(free_head, file_size)) return kErrIndexFile;
      uint8_t next[4];
      if (int rc = read_exact(*file, next, 4, free_head)) return rc;
      *offset = free_head;
      free_head = le::load_u32(next);
      free_changed = true;
      return kOk;
    }
    if (end + kPage > int64_t(0xFFFFFFFFu)) return kErrIndexFile;
    *offset = uint32_t(end);
    end += kPage;
    return kOk;
  }
};

std::vector<KeyRef> refs_of(const std::vector<CdxKey>& keys) {
  std::vector<KeyRef> refs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    refs[i] = KeyRef{keys[i].key.data(), keys[i].recno};
  }
  return refs;
}

// Chooses where the keys of an overfull leaf are cut so that both halves
// fit, as near the middle as possible. 0 when no cut works.
size_t leaf_split_point(const std::vector<KeyRef>& refs, int key_length) {
  size_t n = refs.size();
  auto fits = [&](size_t from, size_t to) {
    LeafLayout layout =
        leaf_layout(key_length, max_recno_of(refs.data() + from, to - from));
    return leaf_bytes(refs.data() + from, to - from, key_length, layout) <=
           size_t(kLeafSpace);
  };
  size_t mid = n / 2;
  for (size_t d = 0; d < n; ++d) {
    for (size_t cut : {mid - std::min(mid, d), mid + d}) {
      if (cut >= 1 && cut < n && fits(0, cut) && fits(cut, n)) return cut;
    }
  }
  return 0;
}

bool encode_leaf_fitting(const std::vector<KeyRef>& refs, size_t from, size_t to,
                         int key_length, uint16_t attr, uint32_t left,
                         uint32_t right, uint8_t* page) {
  LeafLayout layout =
      leaf_layout(key_length, max_recno_of(refs.data() + from, to - from));
  return encode_leaf(refs.data() + from, to - from, key_length, layout, attr,
                     left, right, page);
}

// A page write held back until every read and check of the insertion is done.
struct PendingWrite {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// Adds `base` to every page pointer of a tree image built at offset 0.
void relocate(std::vector<uint8_t>* pages, int key_length, uint32_t base) {
  for (size_t pos = 0; pos < pages->size(); pos += kPage) {
    uint8_t* page = pages->data() + pos;
    NodeHead head = node_head(page);
    if (head.left != kNone) le::store_u32(page + 4, head.left + base);
    if (head.right != kNone) le::store_u32(page + 8, head.right + base);
    if (is_leaf(head)) continue;
    uint8_t* p = page + kInteriorStart + key_length + 4;
    for (size_t i = 0; i < head.count; ++i, p += key_length + 8) {
      be::store_u32(p, be::load_u32(p) + base);
    }
  }
}

// Header of tag `tag` of an open file, checked.
int tag_header(const CdxFile& cdx, int tag, int64_t* size, IndexHeader* header) {
  if (tag < 0 || size_t(tag) >= cdx.tags.size()) return kErrParameter;
  *size = dos::file_size(cdx.file);
  if (*size < 0) return kErrRead;
  return read_index_header(cdx.file, *size, cdx.tags[size_t(tag)].header_offset,
                           header);
}

// Where a new key goes among the entries of an interior node: the first
// entry not below it, or the last entry when the key is above them all.
size_t interior_slot(const std::vector<InteriorEntry>& entries,
                     const std::string& key, uint32_t recno, int key_length) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (compare_keys(entries[i].key.data(), entries[i].recno, key.data(), recno,
                     key_length) >= 0) {
      return i;
    }
  }
  return entries.size() - 1;
}

// The sibling links of a node: each the end mark or another page.
bool sibling_links_ok(const NodeHead& head, uint32_t self, int64_t size) {
  for (uint32_t link : {head.left, head.right}) {
    if (link != kNone && (link == self || !page_ok(link, size))) return false;
  }
  return true;
}

// Checks a neighbour of node `self` before an insertion changes `self` or
// relinks the neighbour: a page of the same kind whose link back (its left
// link for a right neighbour, its right link for a left one) names `self`.
int check_neighbour(const dos::File& file, int64_t size, uint32_t offset,
                    uint32_t self, bool leaf, bool is_right) {
  if (offset == kNone) return kOk;
  if (!page_ok(offset, size)) return kErrIndexFile;
  uint8_t page[kPage];
  if (int rc = read_exact(file, page, kPage, offset)) return rc;
  NodeHead head = node_head(page);
  uint32_t back = is_right ? head.left : head.right;
  if (check_attributes(head) || is_leaf(head) != leaf || back != self) {
    return kErrIndexFile;
  }
  return kOk;
}

// What a changed node tells its parent.
struct Carry {
  bool max_changed = false;  // the node's greatest key changed
  bool split = false;        // the node was split; `right` is the new node
  CdxKey left_max;
  CdxKey right_max;
  uint32_t right_offset = 0;
};

CdxKey key_of(const KeyRef& ref, int key_length) {
  return CdxKey{std::string(ref.data, size_t(key_length)), ref.recno};
}

CdxKey key_of(const InteriorEntry& entry) {
  return CdxKey{entry.key, entry.recno};
}

void add_write(std::vector<PendingWrite>* writes, uint32_t offset,
               const uint8_t* bytes, size_t count) {
  writes->push_back(PendingWrite{offset, std::vector<uint8_t>(bytes, bytes + count)});
}

void add_pointer_write(std::vector<PendingWrite>* writes, uint32_t offset,
                       uint32_t value) {
  uint8_t buf[4];
  le::store_u32(buf, value);
  add_write(writes, offset, buf, 4);
}

}  // namespace

// ------------------------------------------------------------- public API

int cdx_build(const dos::File& file, const std::vector<CdxTagSpec>& specs,
              std::vector<std::vector<CdxKey>> keys_per_tag) {
  if (specs.empty() || specs.size() != keys_per_tag.size()) return kErrParameter;
  size_t n_tags = specs.size();
  std::vector<std::string> names(n_tags);
  for (size_t i = 0; i < n_tags; ++i) {
    if (int rc = check_definition(specs[i])) return rc;
    // The directory holds at most ten characters of a name.
    names[i] = normalize_key(dos::ascii_upper(specs[i].name), kMaxTagName);
  }
  // The directory lists the tags by name.
  std::vector<size_t> order(n_tags);
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return names[a] < names[b]; });
  for (size_t i = 1; i < n_tags; ++i) {
    if (names[order[i - 1]] == names[order[i]]) return kErrParameter;
  }

  // Each tag's tree, built at offset 0 and moved into place below.
  std::vector<TreeImage> trees(n_tags);
  {
    std::string flat;
    std::vector<KeyRef> sorted;
    for (size_t i = 0; i < n_tags; ++i) {
      sort_keys(keys_per_tag[i], specs[i].key_length, &flat, &sorted);
      build_tree(sorted, specs[i].key_length, 0, &trees[i]);
      std::vector<CdxKey>().swap(keys_per_tag[i]);
    }
  }

  // The directory's size depends on the tag offsets it holds and they on
  // its size; a few rounds settle both (sizes only grow from round to round).
  std::vector<uint32_t> offsets(n_tags);
  TreeImage directory;
  size_t dir_pages = 1;
  for (int round = 0;; ++round) {
    uint64_t pos = kHeaderSize + uint64_t(dir_pages) * kPage;
    for (size_t i : order) {
      offsets[i] = uint32_t(pos);
      pos += kHeaderSize + trees[i].pages.size();
    }
    if (pos > 0xFFFFFFFFull) return kErrParameter;
    std::vector<KeyRef> refs;
    for (size_t i : order) refs.push_back(KeyRef{names[i].data(), offsets[i]});
    build_tree(refs, kMaxTagName, kHeaderSize, &directory);
    size_t got = directory.pages.size() / kPage;
    if (got == dir_pages) break;
    if (got < dir_pages || round >= 8) {
      directory.pages.resize(dir_pages * kPage, 0);  // unused, never linked
      break;
    }
    dir_pages = got;
  }

  // The whole file as one image, written in large pieces.
  uint64_t total = kHeaderSize + directory.pages.size();
  for (size_t i = 0; i < n_tags; ++i) total += kHeaderSize + trees[i].pages.size();
  std::vector<uint8_t> image;
  image.reserve(size_t(total));
  image.resize(kHeaderSize);
  encode_index_header(image.data(), directory.root, kMaxTagName,
                      kOptCompact | kOptCompound | kOptDirectory, "");
  image.insert(image.end(), directory.pages.begin(), directory.pages.end());
  for (size_t i : order) {
    uint32_t base = offsets[i] + kHeaderSize;
    relocate(&trees[i].pages, specs[i].key_length, base);
    size_t at = image.size();
    image.resize(at + kHeaderSize);
    encode_index_header(image.data() + at, trees[i].root + base,
                        specs[i].key_length, kOptCompact | kOptCompound,
                        specs[i].key_expression);
    image.insert(image.end(), trees[i].pages.begin(), trees[i].pages.end());
    std::vector<uint8_t>().swap(trees[i].pages);
  }
  return write_image(file, image);
}

int cdx_load(const dos::File& file, CdxFile* cdx) {
  cdx->file = file;
  cdx->tags.clear();
  int64_t size = dos::file_size(file);
  if (size < 0) return kErrRead;
  IndexHeader directory;
  if (int rc = read_index_header(file, size, 0, &directory)) return rc;
  if ((directory.options & (kOptCompact | kOptCompound)) !=
      (kOptCompact | kOptCompound)) {
    return kErrIndexFile;
  }
  std::vector<CdxKey> entries;
  if (int rc = walk_tree(file, size, directory.root, directory.key_length,
                         &entries, false)) {
    return rc;
  }
  std::vector<CdxTag> tags;
  for (const CdxKey& entry : entries) {
    IndexHeader header;
    if (entry.recno < kHeaderSize) return kErrIndexFile;
    if (int rc = read_index_header(file, size, entry.recno, &header)) return rc;
    CdxTag tag;
    std::string name = entry.key;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) {
      name.pop_back();
    }
    tag.definition.name = name;
    tag.definition.key_expression = header.key_expression;
    tag.definition.key_length = header.key_length;
    tag.header_offset = entry.recno;
    tags.push_back(std::move(tag));
  }
  cdx->tags = std::move(tags);
  return kOk;
}

int cdx_find_tag(const CdxFile& cdx, std::string_view name) {
  name = name.substr(0, kMaxTagName);
  for (size_t i = 0; i < cdx.tags.size(); ++i) {
    if (dos::equal_ignore_case(cdx.tags[i].definition.name, name)) return int(i);
  }
  return -1;
}

int cdx_insert(const CdxFile& cdx, int tag, std::string_view key_text,
               uint32_t recno) {
  if (recno == 0) return kErrParameter;
  int64_t size = 0;
  IndexHeader header;
  if (int rc = tag_header(cdx, tag, &size, &header)) return rc;
  const int kl = header.key_length;
  const uint32_t header_offset = cdx.tags[size_t(tag)].header_offset;
  std::string key = normalize_key(key_text, kl);

  // Down from the root to the leaf the key belongs in.
  std::vector<PathNode> path;
  uint8_t page[kPage];
  uint32_t node = header.root;
  NodeHead leaf_head{};
  std::vector<CdxKey> leaf_keys;
  for (;;) {
    if (!page_ok(node, size) || path.size() >= size_t(kMaxDepth)) {
      return kErrIndexFile;
    }
    for (const PathNode& p : path) {
      if (p.offset == node) return kErrIndexFile;
    }
    if (int rc = read_exact(cdx.file, page, kPage, node)) return rc;
    NodeHead head = node_head(page);
    if (check_attributes(head) || !sibling_links_ok(head, node, size)) {
      return kErrIndexFile;
    }
    if (is_leaf(head)) {
      if (int rc = decode_leaf(page, kl, &leaf_keys)) return rc;
      leaf_head = head;
      break;
    }
    PathNode pn;
    pn.offset = node;
    pn.head = head;
    if (int rc = decode_interior(page, kl, size, &pn.entries)) return rc;
    pn.index = interior_slot(pn.entries, key, recno, kl);
    node = pn.entries[pn.index].child;
    path.push_back(std::move(pn));
  }
  const uint32_t leaf_offset = node;
  // The leaf's neighbours must link back to it: a leaf chain that does not
  // is damaged, and the cursor would go wrong on it.
  for (bool right : {false, true}) {
    if (int rc = check_neighbour(cdx.file, size,
                                 right ? leaf_head.right : leaf_head.left,
                                 leaf_offset, true, right)) {
      return rc;
    }
  }

  uint8_t file_head[8];
  if (int rc = read_exact(cdx.file, file_head, 8, 0)) return rc;
  Allocator alloc;
  alloc.file = &cdx.file;
  alloc.file_size = size;
  alloc.free_head = le::load_u32(file_head + kHdrFree);
  alloc.end = (size + kPage - 1) / kPage * kPage;

  // New pages are written first, then the existing pages that point to
  // them, the root pointer last.
  std::vector<PendingWrite> fresh, updates;

  auto pos = std::upper_bound(
      leaf_keys.begin(), leaf_keys.end(), recno,
      [&](uint32_t r, const CdxKey& k) {
        return compare_keys(key.data(), r, k.key.data(), k.recno, kl) < 0;
      });
  size_t at = size_t(pos - leaf_keys.begin());
  leaf_keys.insert(pos, CdxKey{key, recno});
  std::vector<KeyRef> refs = refs_of(leaf_keys);
  size_t n = refs.size();

  Carry carry;
  uint8_t out[kPage];
  if (encode_leaf_fitting(refs, 0, n, kl, leaf_head.attributes, leaf_head.left,
                          leaf_head.right, out)) {
    add_write(&updates, leaf_offset, out, kPage);
    carry.max_changed = at == n - 1;
    carry.left_max = key_of(refs[n - 1], kl);
  } else {
    size_t cut = leaf_split_point(refs, kl);
    if (cut == 0) return kErrIndexFile;
    uint32_t right_new = 0;
    if (int rc = alloc.take(&right_new)) return rc;
    uint16_t attr = uint16_t(leaf_head.attributes & ~kAttrRoot);
    encode_leaf_fitting(refs, cut, n, kl, attr, leaf_offset, leaf_head.right, out);
    add_write(&fresh, right_new, out, kPage);
    if (leaf_head.right != kNone) {
      add_pointer_write(&updates, leaf_head.right + 4, right_new);
    }
    encode_leaf_fitting(refs, 0, cut, kl, attr, leaf_head.left, right_new, out);
    add_write(&updates, leaf_offset, out, kPage);
    carry.split = true;
    carry.left_max = key_of(refs[cut - 1], kl);
    carry.right_max = key_of(refs[n - 1], kl);
    carry.right_offset = right_new;
  }

  // Up the path: each parent takes the new greatest key of its child and,
  // after a split, an entry for the new node.
  const size_t capacity = interior_capacity(kl);
  for (size_t level = path.size(); level-- > 0;) {
    if (!carry.max_changed && !carry.split) break;
    PathNode& pn = path[level];
    std::vector<InteriorEntry>& entries = pn.entries;
    size_t i = pn.index;
    bool was_last = i + 1 == entries.size();
    entries[i].key = carry.left_max.key;
    entries[i].recno = carry.left_max.recno;
    if (carry.split) {
      entries.insert(entries.begin() + std::ptrdiff_t(i) + 1,
                     InteriorEntry{carry.right_max.key, carry.right_max.recno,
                                   carry.right_offset});
    }
    Carry up;
    if (entries.size() <= capacity) {
      encode_interior(entries, kl, pn.head.attributes, pn.head.left,
                      pn.head.right, out);
      add_write(&updates, pn.offset, out, kPage);
      up.max_changed = was_last;
      up.left_max = key_of(entries.back());
    } else {
      size_t cut = entries.size() / 2;
      uint32_t right_new = 0;
      if (int rc = check_neighbour(cdx.file, size, pn.head.right, pn.offset,
                                   false, true)) {
        return rc;
      }
      if (int rc = alloc.take(&right_new)) return rc;
      uint16_t attr = uint16_t(pn.head.attributes & ~kAttrRoot);
      std::vector<InteriorEntry> right(entries.begin() + std::ptrdiff_t(cut),
                                       entries.end());
      entries.resize(cut);
      encode_interior(right, kl, attr, pn.offset, pn.head.right, out);
      add_write(&fresh, right_new, out, kPage);
      if (pn.head.right != kNone) {
        add_pointer_write(&updates, pn.head.right + 4, right_new);
      }
      encode_interior(entries, kl, attr, pn.head.left, right_new, out);
      add_write(&updates, pn.offset, out, kPage);
      up.split = true;
      up.left_max = key_of(entries.back());
      up.right_max = key_of(right.back());
      up.right_offset = right_new;
    }
    carry = std::move(up);
  }

  if (carry.split) {
    // The root was split: a new root above the two halves.
    uint32_t old_root = path.empty() ? leaf_offset : path.front().offset;
    uint32_t new_root = 0;
    if (int rc = alloc.take(&new_root)) return rc;
    std::vector<InteriorEntry> entries{
        InteriorEntry{carry.left_max.key, carry.left_max.recno, old_root},
        InteriorEntry{carry.right_max.key, carry.right_max.recno,
                      carry.right_offset}};
    encode_interior(entries, kl, kAttrRoot, kNone, kNone, out);
    add_write(&fresh, new_root, out, kPage);
    add_pointer_write(&updates, header_offset + kHdrRoot, new_root);
  }
  if (alloc.free_changed) {
    add_pointer_write(&updates, kHdrFree, alloc.free_head);
  }

  for (const auto* list : {&fresh, &updates}) {
    for (const PendingWrite& w : *list) {
      if (int rc = write_exact(cdx.file, w.bytes.data(), w.bytes.size(), w.offset)) {
        return rc;
      }
    }
  }
  return kOk;
}

int cdx_read_all(const CdxFile& cdx, int tag, std::vector<CdxKey>* keys) {
  keys->clear();
  int64_t size = 0;
  IndexHeader header;
  if (int rc = tag_header(cdx, tag, &size, &header)) return rc;
  return walk_tree(cdx.file, size, header.root, header.key_length, keys, true);
}

namespace {

// Pages a cursor may read in one scan before it calls the tree looped.
uint32_t cursor_page_limit(int64_t file_size) {
  return uint32_t(std::min<int64_t>(4 * (file_size / kPage) + 64, 0x7FFFFFFF));
}

// Reads the page at `offset` for the cursor. A pointer past the end is
// checked again against the current size, since another writer may have
// grown the file since the scan began.
int cursor_read(CdxCursor* cursor, uint32_t offset, uint8_t* page) {
  if (cursor->image) {
    const std::string& image = *cursor->image;
    if (!page_ok(offset, int64_t(image.size())) ||
        ++cursor->pages_seen > cursor_page_limit(int64_t(image.size())))
      return kErrIndexFile;
    memcpy(page, image.data() + offset, kPage);
    return kOk;
  }
  if (!page_ok(offset, cursor->file_size)) {
    int64_t size = dos::file_size(cursor->cdx->file);
    if (size < 0) return kErrRead;
    cursor->file_size = size;
    if (!page_ok(offset, size)) return kErrIndexFile;
  }
  if (++cursor->pages_seen > cursor_page_limit(cursor->file_size)) {
    return kErrIndexFile;
  }
  return read_exact(cursor->cdx->file, page, kPage, offset);
}

bool after_last(const CdxCursor& cursor, const std::string& key, uint32_t recno) {
  return !cursor.has_last ||
         compare_keys(key.data(), recno, cursor.last.key.data(),
                      cursor.last.recno, cursor.key_length) > 0;
}

void cursor_at_end(CdxCursor* cursor) {
  cursor->leaf_offset = 0;
  cursor->leaf_keys.clear();
  cursor->position = 0;
}

// Goes down from the tag's root to the first key after the last one
// returned (to the first key of all when none was returned yet). Used to
// start a scan and to go on when the leaf chain no longer matches what the
// cursor saw, as after another writer split the current leaf.
int cursor_seek(CdxCursor* cursor) {
  const CdxFile& cdx = *cursor->cdx;
  int64_t size = 0;
  IndexHeader header;
  if (int rc = tag_header(cdx, cursor->tag, &size, &header)) return rc;
  cursor->file_size = size;
  cursor->key_length = header.key_length;
  uint8_t page[kPage];
  std::vector<InteriorEntry> entries;
  uint32_t node = header.root;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxDepth) return kErrIndexFile;
    if (int rc = cursor_read(cursor, node, page)) return rc;
    NodeHead head = node_head(page);
    if (check_attributes(head)) return kErrIndexFile;
    if (is_leaf(head)) {
      if (int rc = decode_leaf(page, header.key_length, &cursor->leaf_keys)) {
        return rc;
      }
      cursor->leaf_offset = node;
      cursor->right_offset = head.right;
      cursor->position = 0;
      while (cursor->position < cursor->leaf_keys.size()) {
        const CdxKey& k = cursor->leaf_keys[cursor->position];
        if (after_last(*cursor, k.key, k.recno)) break;
        ++cursor->position;
      }
      return kOk;
    }
    if (int rc = decode_interior(page, header.key_length, cursor->file_size,
                                 &entries)) {
      return rc;
    }
    size_t i = 0;
    while (i < entries.size() &&
           !after_last(*cursor, entries[i].key, entries[i].recno)) {
      ++i;
    }
    if (i == entries.size()) {  // nothing after the last key returned
      cursor_at_end(cursor);
      return kOk;
    }
    node = entries[i].child;
  }
}

// Moves to the right sibling of the current leaf. *relinked is set when the
// sibling does not link back to the current leaf, so the cursor must seek.
int cursor_next_leaf(CdxCursor* cursor, bool* relinked) {
  *relinked = false;
  uint8_t page[kPage];
  uint32_t next = cursor->right_offset;
  int rc = cursor_read(cursor, next, page);
  if (rc == kErrIndexFile && !cursor->image &&
      cursor->pages_seen <= cursor_page_limit(cursor->file_size)) {
    *relinked = true;  // a pointer off the file: take the tree's word
    return kOk;
  }
  if (rc) return rc;
  NodeHead head = node_head(page);
  if (check_attributes(head) || !is_leaf(head) ||
      head.left != cursor->leaf_offset) {
    if (cursor->image) return kErrIndexFile;  // one instant's chain is whole
    *relinked = true;
    return kOk;
  }
  if (int rc2 = decode_leaf(page, cursor->key_length, &cursor->leaf_keys)) {
    return rc2;
  }
  cursor->leaf_offset = next;
  cursor->right_offset = head.right;
  cursor->position = 0;
  return kOk;
}

int cursor_step(CdxCursor* cursor, CdxKey* key) {
  for (;;) {
    if (cursor->position < cursor->leaf_keys.size()) {
      const CdxKey& next = cursor->leaf_keys[cursor->position++];
      if (!after_last(*cursor, next.key, next.recno)) {
        // Out of order: the leaf changed or is damaged; the tree decides.
        if (cursor->image) return kErrIndexFile;
        if (int rc = cursor_seek(cursor)) return rc;
        continue;
      }
      key->key.assign(next.key);
      key->recno = next.recno;
      cursor->last.key.assign(next.key);
      cursor->last.recno = next.recno;
      cursor->has_last = true;
      return kOk;
    }
    if (cursor->leaf_offset == 0 || cursor->right_offset == kNone) {
      cursor_at_end(cursor);
      return kEnd;
    }
    bool relinked = false;
    if (int rc = cursor_next_leaf(cursor, &relinked)) return rc;
    if (relinked) {
      if (int rc = cursor_seek(cursor)) return rc;
    }
  }
}

}  // namespace

int cdx_cursor_first(const CdxFile& cdx, int tag, CdxCursor* cursor) {
  cursor->image.reset();
  cursor->cdx = &cdx;
  cursor->tag = tag;
  cursor->pages_seen = 0;
  cursor->has_last = false;
  cursor->right_offset = kNone;
  cursor_at_end(cursor);
  int rc = cursor_seek(cursor);
  if (rc) cursor_at_end(cursor);
  return rc;
}

int cdx_cursor_hold_file(CdxCursor* cursor, int64_t limit) {
  cursor->image.reset();
  int64_t size = dos::file_size(cursor->cdx->file);
  if (size < 0) return kErrRead;
  if (size > limit) return kOk;
  auto image = std::make_shared<std::string>(size_t(size), '\0');
  if (int rc = read_exact(cursor->cdx->file, image->data(), image->size(), 0)) return rc;
  cursor->image = std::move(image);
  return kOk;
}

bool cdx_cursor_needs_file(const CdxCursor& cursor) {
  return !cursor.image && cursor.position >= cursor.leaf_keys.size();
}

int cdx_cursor_next(CdxCursor* cursor, CdxKey* key) {
  if (!cursor->cdx) return kErrParameter;
  if (cursor->leaf_offset == 0 && cursor->leaf_keys.empty()) return kEnd;
  int rc = cursor_step(cursor, key);
  if (rc != kOk) cursor_at_end(cursor);
  return rc;
}

int cdx_mark_changed(const CdxFile& cdx) {
  uint8_t buf[8];
  if (int rc = read_exact(cdx.file, buf, sizeof buf, kHdrFree)) return rc;
  uint8_t* counter = buf + (kHdrCounter - kHdrFree);
  be::store_u32(counter, be::load_u32(counter) + 1);
  return write_exact(cdx.file, buf, sizeof buf, kHdrFree);
}

}  // namespace xbase
