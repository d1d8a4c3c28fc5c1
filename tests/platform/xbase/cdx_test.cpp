// Compound index files: round trips through build, insert, full read and
// cursor; damaged files; and an independent reader (Perl's XBase::Index).
#include "platform/xbase/cdx.h"
#include "platform/bytes/byte_order.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace xbase {
namespace {

// Builds index files in a temporary directory, changes them, and reads them back in separate ways:
// all at once, through a cursor and, where it is installed, with a Perl reader. The fixture holds
// one open file and the index loaded from it; a test builds first, and reopens to be sure that
// what it reads comes from disk. A plain vector of keys is kept beside the index, and `expected`
// pads and sorts it into the order the index must give. The damage tests write changed bytes over
// the file and demand an error, with the file left untouched.
class CdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be an array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/cdx_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/FILES.CDX";
  }
  void TearDown() override {
    close();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // Does nothing on a closed file, so the helpers and TearDown can call it without knowing the
  // state.
  void close() {
    if (file_.is_open()) dos::close_file(&file_);
  }

  // Writes a new index with one tag per definition and loads it.
  void build(const std::vector<CdxTagSpec>& specs,
             const std::vector<std::vector<CdxKey>>& keys) {
    close();
    ASSERT_TRUE(dos::open_file(path_, dos::OpenMode::kCreate,
                               dos::Share::kNoFlock, &file_));
    // The key lists pair up with the definitions by position. The order of keys within a list is
    // free, as the tests pass them unsorted.
    ASSERT_EQ(cdx_build(file_, specs, keys), kOk);
    ASSERT_EQ(cdx_load(file_, &cdx_), kOk);
  }

  // The default length of 13 holds the longest key from random_keys: eight letters, a dot and
  // three digits make 12.
  void build_one(const std::vector<CdxKey>& keys, int key_length = 13) {
    build({{"F_NAME_TAG", "F_NAME", key_length}}, {keys});
  }

  // Hands back the result code instead of checking it, because the damage tests accept a refusal
  // at this point.
  int reopen() {
    close();
    if (!dos::open_file(path_, dos::OpenMode::kReadWrite, dos::Share::kNoFlock,
                        &file_)) {
      return kErrOpen;
    }
    return cdx_load(file_, &cdx_);
  }

  std::vector<CdxKey> read_all(int tag = 0) {
    std::vector<CdxKey> keys;
    EXPECT_EQ(cdx_read_all(cdx_, tag, &keys), kOk);
    return keys;
  }

  // The cursor's view of tag `tag`; *rc gets the result that ended it.
  std::vector<CdxKey> scan(int tag, int* rc) {
    std::vector<CdxKey> keys;
    CdxCursor cursor;
    *rc = cdx_cursor_first(cdx_, tag, &cursor);
    // If the first step fails, *rc keeps its error and the list is empty. A scan that ran to its
    // end leaves kEnd, so callers check *rc to tell a full list from one cut short.
    if (*rc != kOk) return keys;
    CdxKey key;
    while ((*rc = cdx_cursor_next(&cursor, &key)) == kOk) keys.push_back(key);
    return keys;
  }

  std::string file_bytes() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The index must be closed before its file is replaced underneath it; a test has to call reopen
  // afterwards.
  void write_file_bytes(const std::string& bytes) {
    close();
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  std::string dir_, path_;
  dos::File file_;
  // Filled by cdx_load and then used without naming the file, so each reopening of file_ is
  // followed by a new load.
  CdxFile cdx_;
};

// Also cuts a string that is longer than the length.
std::string pad(std::string s, int key_length) {
  s.resize(size_t(key_length), ' ');
  return s;
}

// What the index must hold: keys blank-padded, by key bytes then record.
std::vector<CdxKey> expected(std::vector<CdxKey> keys, int key_length) {
  // "ABCDEFGHIJKLMNOP" at length 13 becomes "ABCDEFGHIJKLM" and then ties with that key, which
  // leaves the record number to decide.
  for (CdxKey& k : keys) k.key = pad(k.key.substr(0, size_t(key_length)), key_length);
  // std::string compares its characters as unsigned bytes, so 0xE9 sorts after 'e', as the index
  // must have it.
  std::sort(keys.begin(), keys.end(), [](const CdxKey& a, const CdxKey& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  return keys;
}

void expect_same(const std::vector<CdxKey>& got, const std::vector<CdxKey>& want) {
  // The sizes are compared first so that the loop can't run past the end of `want`.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].key, want[i].key) << "at " << i;
    ASSERT_EQ(got[i].recno, want[i].recno) << "at " << i;
  }
}

// Random file-name-like keys drawn from `distinct` names, so that many repeat.
std::vector<CdxKey> random_keys(size_t n, size_t distinct, uint32_t seed,
                                uint32_t first_recno = 1) {
  // The standard fixes the output of mt19937, and the plain remainder below depends on nothing
  // else, so a seed gives the same keys everywhere. Tests call this again with the same seed to
  // get the same list.
  std::mt19937 rng(seed);
  std::vector<CdxKey> keys;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = rng() % uint32_t(distinct);
    char buf[32];
    // Name and suffix both follow from v, so equal draws give equal keys. For v = 10 the length is
    // 3, the letters are K, B and A from 10, 1 and 0, and the key is "KBA.010".
    int len = 1 + int(v % 8);
    std::string name;
    for (int c = 0; c < len; ++c) name += char('A' + (v >> (c * 3)) % 26);
    snprintf(buf, sizeof buf, "%s.%03u", name.c_str(), v % 1000);
    // Record numbers run upward from first_recno, which makes each pair of key and number unique
    // even where keys repeat.
    keys.push_back(CdxKey{buf, first_recno + uint32_t(i)});
  }
  return keys;
}

// ------------------------------------------------------------ round trips

struct RoundTripCase {
  const char* name;
  int key_length;
  // A function, so that a large list is made when its case runs and not while the table is set up.
  std::function<std::vector<CdxKey>()> keys;
};

TEST_F(CdxTest, BuildReadsBackInOrder) {
  const RoundTripCase cases[] = {
      {"empty", 13, [] { return std::vector<CdxKey>{}; }},
      {"one key", 13, [] { return std::vector<CdxKey>{{"ONE.ZIP", 7}}; }},
      {"duplicates by record number", 13,
       [] {
         // Must come back as A 1, A 3, A 700000, B 2, B 5, B 9.
         return std::vector<CdxKey>{{"B", 9}, {"A", 3}, {"B", 2}, {"A", 1},
                                    {"B", 5}, {"A", 700000}};
       }},
      {"blanks and empty keys", 13,
       [] {
         // "" and " " both pad to 13 blanks, so records 2, 4 and 6 are duplicates. "A  B" sorts
         // before "A B", because a blank is lower than 'B'.
         return std::vector<CdxKey>{{"", 4},      {"A B", 1},       {" ", 2},
                                    {"A", 3},     {"A  B", 5},      {"", 6},
                                    {" A", 7},    {"ABCDEFGHIJKLM", 8},
                                    {"ABCDEFGHIJKLMNOP", 9}};
       }},
      {"bytes above 0x7F and below blank", 4,
       [] {
         // The wanted record order is 3, 5, 2, 1, 4. The first two keys sort below the blanks used
         // as padding, and four 0xFF bytes are the highest key this length can hold.
         return std::vector<CdxKey>{{"\xE9t\xE9", 1}, {"et", 2}, {"\x01", 3},
                                    {"\xFF\xFF\xFF\xFF", 4}, {"\t", 5}};
       }},
      {"many keys, three levels", 13, [] { return random_keys(60000, 20000, 1); }},
      {"all keys equal", 13,
       [] {
         // Given in falling record order, so the record number alone must put 5000 equal keys
         // right across many leaves.
         std::vector<CdxKey> keys;
         for (uint32_t i = 0; i < 5000; ++i) keys.push_back({"SAME.ZIP", 5000 - i});
         return keys;
       }},
      {"key length 1", 1, [] { return random_keys(3000, 50, 2); }},
      {"key length 240", 240,
       [] {
         std::vector<CdxKey> keys = random_keys(300, 100, 3);
         // Puts a long common beginning before the part that differs; the result, at most 212
         // bytes, still fits into 240.
         for (CdxKey& k : keys) k.key = std::string(200, 'X') + k.key;
         return keys;
       }},
      {"record numbers needing four bytes", 13,
       [] {
         std::vector<CdxKey> keys = random_keys(2000, 500, 4);
         // 20000000 is above 16777215, the largest number that three bytes hold.
         for (CdxKey& k : keys) k.recno += 20000000;
         return keys;
       }},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CdxKey> keys = c.keys();
    build_one(keys, c.key_length);
    ASSERT_EQ(reopen(), kOk);
    ASSERT_EQ(cdx_.tags.size(), 1u);
    EXPECT_EQ(cdx_.tags[0].definition.name, "F_NAME_TAG");
    EXPECT_EQ(cdx_.tags[0].definition.key_expression, "F_NAME");
    EXPECT_EQ(cdx_.tags[0].definition.key_length, c.key_length);
    std::vector<CdxKey> want = expected(keys, c.key_length);
    expect_same(read_all(), want);
    int rc = 0;
    // The cursor must agree with the full read, and kEnd shows that it stopped because the keys
    // ran out and not through an error.
    expect_same(scan(0, &rc), want);
    EXPECT_EQ(rc, kEnd);
  }
}

TEST_F(CdxTest, SeveralTagsFoundByNameInAnyCase) {
  // One list per definition in the same order; the last tag is left empty on purpose. The names
  // are not in alphabetical order, so the tests look up positions by name and don't assume them.
  build({{"USERNAME_TAG", "USERNAME", 42}, {"B", "B_FIELD", 5}, {"A", "A", 2}},
        {random_keys(500, 100, 5), {{"X", 1}}, {}});
  ASSERT_EQ(cdx_.tags.size(), 3u);
  // The full twelve-character name must be found although the file stores ten characters of it, so
  // the lookup has to cut the name as well as ignore its case.
  int user = cdx_find_tag(cdx_, "username_tag");
  int b = cdx_find_tag(cdx_, "b");
  ASSERT_GE(user, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(cdx_find_tag(cdx_, "NOSUCH"), -1);
  // The directory keeps ten characters of a name.
  EXPECT_EQ(cdx_.tags[size_t(user)].definition.name, "USERNAME_T");
  EXPECT_EQ(cdx_find_tag(cdx_, "USERNAME_T"), user);
  EXPECT_EQ(cdx_.tags[size_t(user)].definition.key_expression, "USERNAME");
  EXPECT_EQ(cdx_.tags[size_t(user)].definition.key_length, 42);
  expect_same(read_all(user), expected(random_keys(500, 100, 5), 42));
  expect_same(read_all(b), {{"X    ", 1}});
  EXPECT_TRUE(read_all(cdx_find_tag(cdx_, "A")).empty());
}

TEST_F(CdxTest, BuildRefusesBadSpecs) {
  ASSERT_TRUE(dos::open_file(path_, dos::OpenMode::kCreate, dos::Share::kNoFlock,
                             &file_));
  // USERNAME_TAG and USERNAME_TAX are the same name once cut to ten characters, and "T" and "t"
  // are the same without regard to case. The lengths 0 and 241 lie just outside the range allowed.
  const std::vector<CdxTagSpec> bad[] = {
      {{"", "F", 5}},
      {{"USERNAME_TAG", "F", 5}, {"USERNAME_TAX", "G", 5}},
      {{"T", "F", 0}},
      {{"T", "F", 241}},
      {{"T", "F", 5}, {"t", "G", 5}},
  };
  for (const auto& specs : bad) {
    // One empty list per definition, so that a difference in their numbers can't be the reason for
    // the refusal.
    std::vector<std::vector<CdxKey>> keys(specs.size());
    EXPECT_EQ(cdx_build(file_, specs, keys), kErrParameter);
  }
  // The specs must be checked before the first write, or a refused build would leave part of an
  // index behind.
  EXPECT_EQ(dos::file_size(file_), 0);
}

// Inserting keys one by one gives the same order as building from them.
struct InsertCase {
  const char* name;
  int key_length;
  size_t built;     // keys in the index before the inserts
  size_t inserted;  // keys inserted one at a time
  size_t distinct;
};

TEST_F(CdxTest, InsertsKeepOrderThroughSplitsAndNewRoots) {
  // With 240-byte keys an interior entry takes 240 + 4 + 4 = 248 bytes. A 512-byte page has 500
  // left after its 12-byte header, which is room for two, so the tree grows tall with few keys.
  const InsertCase cases[] = {
      {"into an empty index", 13, 0, 20000, 3000},
      {"into a full built index", 13, 30000, 5000, 40000},
      {"long keys, two per interior node", 240, 0, 400, 200},
      {"one-byte keys, heavy duplicates", 1, 0, 6000, 20},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CdxKey> built = random_keys(c.built, c.distinct, 7);
    build_one(built, c.key_length);
    // The tag header starts with the offset of the root page. Comparing it before and after proves
    // that the inserts really moved the root.
    uint8_t root_before[4];
    ASSERT_EQ(dos::read_at(file_, root_before, 4, cdx_.tags[0].header_offset), 4);
    // Numbering goes on after the built keys, so no pair of key and record number is inserted
    // twice.
    std::vector<CdxKey> added =
        random_keys(c.inserted, c.distinct, 8, uint32_t(c.built + 1));
    std::vector<CdxKey> all = built;
    for (const CdxKey& k : added) {
      ASSERT_EQ(cdx_insert(cdx_, 0, k.key, k.recno), kOk);
      all.push_back(k);
    }
    uint8_t root_after[4];
    ASSERT_EQ(dos::read_at(file_, root_after, 4, cdx_.tags[0].header_offset), 4);
    EXPECT_NE(std::memcmp(root_before, root_after, 4), 0) << "root never split";
    // New pages are added whole; a remainder would mean that a page was written short or at a
    // wrong offset.
    EXPECT_EQ(dos::file_size(file_) % 512, 0);
    ASSERT_EQ(reopen(), kOk);
    std::vector<CdxKey> want = expected(all, c.key_length);
    expect_same(read_all(), want);
    int rc = 0;
    expect_same(scan(0, &rc), want);
    EXPECT_EQ(rc, kEnd);
  }
}

// A scan that runs while another writer inserts: the inserts split the leaf
// the cursor is on, the leaves before and after it, and the root. Every key
// present when the scan began comes back exactly once, in ascending order,
// and nothing else but the keys inserted meanwhile.
struct ScanDuringInsertCase {
  const char* name;
  size_t built;
  size_t inserted_per_step;
  // Gets a running number and the key returned last, without its padding, so that a case can aim
  // its inserts at the cursor's place.
  std::function<std::string(size_t, const std::string& last)> key_of_insert;
};

TEST_F(CdxTest, ScanAcrossSplitsByAnotherWriterMissesAndRepeatsNothing) {
  const ScanDuringInsertCase cases[] = {
      {"inserts just behind the cursor", 3000, 40,
       [](size_t, const std::string& last) { return last; }},
      {"inserts just ahead of the cursor", 3000, 40,
       [](size_t i, const std::string& last) { return last + char('A' + i % 26); }},
      {"inserts anywhere", 3000, 40,
       [](size_t i, const std::string&) {
         // Each call starts a new generator with its own seed and takes one key. Such a key may
         // fall before the cursor, and then the scan is not expected to return it.
         return random_keys(1, 2000, uint32_t(i + 99))[0].key;
       }},
      {"a root leaf that splits under the cursor", 5, 60,
       [](size_t i, const std::string&) { return std::string(1, char('A' + i % 26)); }},
  };
  for (const ScanDuringInsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CdxKey> built = random_keys(c.built, 2000, 31);
    build_one(built, 13);
    std::vector<CdxKey> start = expected(built, 13);
    std::vector<CdxKey> all = built;
    // Opened once and kept through the inserts below, so it must cope with pages that change
    // between two steps.
    CdxCursor cursor;
    ASSERT_EQ(cdx_cursor_first(cdx_, 0, &cursor), kOk);
    std::vector<CdxKey> got;
    CdxKey key;
    uint32_t recno = uint32_t(c.built);
    int rc = kOk;
    size_t step = 0;
    while ((rc = cdx_cursor_next(&cursor, &key)) == kOk) {
      got.push_back(key);
      // A batch goes in after each seventh key returned. Without the limit of 2000 steps, inserts
      // ahead of the cursor could keep the scan running for good, since 7 keys read bring 40 new
      // ones.
      if (++step % 7 != 0 || step > 2000) continue;
      // For an all-blank key find_last_not_of gives npos, and adding 1 wraps to 0, so the result
      // is empty. With the padding left on, a letter added at the end would be the 14th byte and
      // be cut off again.
      std::string last = key.key.substr(0, key.key.find_last_not_of(' ') + 1);
      for (size_t i = 0; i < c.inserted_per_step; ++i) {
        CdxKey k{c.key_of_insert(step + i, last), ++recno};
        ASSERT_EQ(cdx_insert(cdx_, 0, k.key, k.recno), kOk);
        all.push_back(k);
      }
    }
    EXPECT_EQ(rc, kEnd);
    std::vector<CdxKey> want_all = expected(all, 13);
    auto less = [](const CdxKey& a, const CdxKey& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    };
    // Being strictly less rules out a repeated key as well as a wrong order.
    for (size_t i = 1; i < got.size(); ++i)
      ASSERT_TRUE(less(got[i - 1], got[i])) << "out of order or repeated at " << i;
    for (const CdxKey& k : got)
      ASSERT_TRUE(std::binary_search(want_all.begin(), want_all.end(), k, less))
          << "returned a key the index never held: " << k.key;
    // The binary search needs `got` in order, which the first loop has proved. Keys inserted
    // during the scan may be missing from it, so just those present at the start are looked for.
    for (const CdxKey& k : start)
      ASSERT_TRUE(std::binary_search(got.begin(), got.end(), k, less))
          << "missed " << k.key << " " << k.recno;
    // Keys the scan passed by must still be in the index itself.
    expect_same(read_all(), want_all);
  }
}

TEST_F(CdxTest, InsertCutsOrPadsKeysAndRefusesRecordZero) {
  build_one({}, 5);
  ASSERT_EQ(cdx_insert(cdx_, 0, "LONGER THAN FIVE", 1), kOk);
  ASSERT_EQ(cdx_insert(cdx_, 0, "AB", 2), kOk);
  ASSERT_EQ(cdx_insert(cdx_, 0, "", 3), kOk);
  // Record numbers start at 1. The next line asks for tag 1, which does not exist, as the index
  // has tag 0 alone. The read below shows that neither refusal left a key behind.
  EXPECT_EQ(cdx_insert(cdx_, 0, "X", 0), kErrParameter);
  EXPECT_EQ(cdx_insert(cdx_, 1, "X", 4), kErrParameter);
  expect_same(read_all(), {{"     ", 3}, {"AB   ", 2}, {"LONGE", 1}});
}

TEST_F(CdxTest, InsertTakesPagesFromTheFreeList) {
  build_one(random_keys(2000, 2000, 9));
  // Two free pages at the end of the file, chained from the header.
  int64_t size = dos::file_size(file_);
  std::string pages(1024, '\0');
  // A free page holds the offset of the next one in its first four bytes, and 0xFFFFFFFF ends the
  // chain.
  le::store_u32(pages.data(), uint32_t(size + 512));
  le::store_u32(pages.data() + 512, 0xFFFFFFFF);
  ASSERT_EQ(dos::write_at(file_, pages.data(), 1024, size), 1024);
  const uint32_t head = uint32_t(size);
  std::string head_bytes(4, '\0');
  le::store_u32(head_bytes.data(), head);
  // Bytes 4 to 7 of the file are the head of the free list. The pages are written before the head
  // points at them.
  ASSERT_EQ(dos::write_at(file_, head_bytes.data(), 4, 4), 4);
  std::vector<CdxKey> all = random_keys(2000, 2000, 9);
  // Inserting at one place splits a full leaf at once.
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cdx_insert(cdx_, 0, "AAAA", 5000 + i), kOk);
    all.push_back({"AAAA", 5000 + i});
  }
  // The size may include the two pages added above and nothing more. A changed head then shows
  // that a page was taken from the list, and the full read that the reused page holds good data.
  EXPECT_EQ(dos::file_size(file_), size + 1024) << "free pages not reused";
  std::string now_bytes(4, '\0');
  ASSERT_EQ(dos::read_at(file_, now_bytes.data(), 4, 4), 4);
  EXPECT_NE(le::load_u32(now_bytes.data()), head);
  expect_same(read_all(), expected(all, 13));
}

TEST_F(CdxTest, MarkChangedRaisesTheBigEndianCounterAndKeepsTheFreePointer) {
  build_one({{"A", 1}});
  uint8_t before[8];
  // Eight bytes from offset 4: the free pointer first, then the counter.
  ASSERT_EQ(dos::read_at(file_, before, 8, 4), 8);
  // 300 steps go past 255, so a carry into the next byte is certain, and a counter raised in the
  // wrong byte order would give another value.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(cdx_mark_changed(cdx_), kOk);
  uint8_t after[8];
  ASSERT_EQ(dos::read_at(file_, after, 8, 4), 8);
  EXPECT_EQ(std::memcmp(before, after, 4), 0);
  EXPECT_EQ(be::load_u32(after + 4), be::load_u32(before + 4) + 300);
  ASSERT_EQ(reopen(), kOk);
  expect_same(read_all(), {{pad("A", 13), 1}});
}

// ------------------------------------------------------------ damaged files

// The first child of interior node `node` of the image.
uint32_t child0(const std::string& b, uint32_t node) {
  // An interior node has a 12-byte header, then entries of key, record number and child offset,
  // the last of them big-endian. The 13 is the key length, so this works for the index built in
  // the damage test and not for other lengths.
  size_t at = node + 12 + 13 + 4;
  return be::load_u32(b.data() + at);
}

// Follows first children down until bit 2 of the attributes marks a leaf. It needs an undamaged
// tree, since a loop would keep it running.
uint32_t first_leaf(const std::string& b, uint32_t root) {
  uint32_t node = root;
  while (!(b[node] & 2)) node = child0(b, node);
  return node;
}

struct DamageCase {
  const char* name;
  // Changes a good file; `tag` is the tag header offset, `root` its root.
  std::function<void(std::string* bytes, uint32_t tag, uint32_t root)> damage;
};

TEST_F(CdxTest, DamagedFilesAreRefusedAndNeverWritten) {
  // Must equal the length written into child0, which finds the child offsets for several cases.
  const int kl = 13;
  const DamageCase cases[] = {
      {"root pointer outside the file",
       [](std::string* b, uint32_t tag, uint32_t) { le::store_u32(b->data() + tag, 0x7FFFFE00); }},
      {"root pointer not on a page",
       [](std::string* b, uint32_t tag, uint32_t root) {
         // The offset stays within the file but is no multiple of 512, so a check of the range
         // alone would let it through.
         le::store_u32(b->data() + tag, root + 3);
       }},
      {"tag header outside the file",
       [](std::string* b, uint32_t, uint32_t) {
         // The directory's single leaf holds the tag offset as its record
         // number: the first entry's low bits.
         size_t entry = 1024 + 24;
         (*b)[entry] = char(0xFF);
         (*b)[entry + 1] = char(0xFF);
       }},
      {"child pointer outside the file",
       [](std::string* b, uint32_t, uint32_t root) {
         // The offset is a multiple of 512, so it is the range and not the alignment that gives it
         // away.
         be::store_u32(b->data() + root + 12 + kl + 4, 0x00FFFE00);
       }},
      {"child pointing back at the root (loop)",
       [](std::string* b, uint32_t, uint32_t root) {
         be::store_u32(b->data() + root + 12 + kl + 4, root);
       }},
      {"leaf chain looping back",
       [](std::string* b, uint32_t, uint32_t root) {
         uint32_t leaf = first_leaf(*b, root);
         // Bytes 8 to 11 of a node name its right neighbour, little-endian unlike the child
         // offsets. A reader that trusts them would circle in this leaf for ever.
         le::store_u32(b->data() + leaf + 8, leaf);
       }},
      {"leaf chain skipping a leaf",
       [](std::string* b, uint32_t, uint32_t root) {
         uint32_t leaf = first_leaf(*b, root);
         uint32_t next = le::load_u32(b->data() + leaf + 8);
         // Each offset still names a real leaf, so no check of single pointers can notice; a full
         // read must find that the keys of one leaf are absent.
         le::store_u32(b->data() + leaf + 8, le::load_u32(b->data() + next + 8));
       }},
      {"interior chain looping back",
       [](std::string* b, uint32_t, uint32_t root) {
         uint32_t node = child0(*b, root);
         le::store_u32(b->data() + node + 8, node);
       }},
      {"interior key count too large",
       [](std::string* b, uint32_t, uint32_t root) {
         (*b)[root + 2] = char(200);
       }},
      {"leaf key count too large",
       [](std::string* b, uint32_t tag, uint32_t) {
         (*b)[tag + 1024 + 2] = char(0xFF);
         (*b)[tag + 1024 + 3] = char(0x7F);
       }},
      {"leaf counts larger than the key",
       [](std::string* b, uint32_t tag, uint32_t) {
         // The tag's header takes 1024 bytes and its first leaf follows, with packed entries from
         // byte 24 on. Filling the first two with 0xFF makes their counts larger than the key.
         size_t leaf = tag + 1024;
         for (int i = 0; i < 6; ++i) (*b)[leaf + 24 + size_t(i)] = char(0xFF);
       }},
      {"garbage node attributes",
       [](std::string* b, uint32_t, uint32_t root) { (*b)[root] = char(0x55); }},
      {"garbage over every node",
       [](std::string* b, uint32_t tag, uint32_t) {
         // Both headers stay whole, so the load may succeed and the garbage be met later, while
         // reading nodes.
         std::mt19937 rng(11);
         for (size_t i = tag + 1024; i < b->size(); ++i) (*b)[i] = char(rng());
       }},
      {"not an index at all",
       [](std::string* b, uint32_t, uint32_t) {
         std::fill(b->begin(), b->begin() + 1024, 'x');
       }},
      {"file cut short",
       [](std::string* b, uint32_t, uint32_t) { b->resize(b->size() / 2); }},
      {"file shorter than a header",
       [](std::string* b, uint32_t, uint32_t) { b->resize(700); }},
  };
  build_one(random_keys(50000, 50000, 12), kl);
  const uint32_t tag = cdx_.tags[0].header_offset;
  close();
  const std::string good = file_bytes();
  // Taken from the good image, before any case can change the pointer.
  const uint32_t root = le::load_u32(good.data() + tag);
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the good image again, so damage doesn't add up.
    std::string bad = good;
    c.damage(&bad, tag, root);
    write_file_bytes(bad);
    int rc = reopen();
    // Damage may be noticed while loading or not until the nodes are read. Both are right, as long
    // as the error is kErrIndexFile and each later operation on the bad part refuses too.
    if (rc == kOk) {
      std::vector<CdxKey> keys;
      int read_rc = cdx_read_all(cdx_, 0, &keys);
      int scan_rc = 0;
      scan(0, &scan_rc);
      EXPECT_EQ(read_rc, kErrIndexFile);
      // The cursor reads only what it passes; a damaged page it reaches
      // stops it with the same error.
      EXPECT_TRUE(scan_rc == kEnd || scan_rc == kErrIndexFile) << scan_rc;
      // Each damage lies on the way to the first leaf, where the lowest
      // key goes.
      EXPECT_EQ(cdx_insert(cdx_, 0, "", 99999), kErrIndexFile);
    } else {
      EXPECT_EQ(rc, kErrIndexFile);
    }
    close();
    // Compared as a bool so that a failure prints the message and not two whole files.
    EXPECT_TRUE(file_bytes() == bad) << "damaged file was written to";
  }
}

// ------------------------------------------------------------ peer reader

bool perl_xbase_present() {
  // Loading the module and running an empty program succeeds where Perl and the module are both
  // installed; the shell's own complaints are discarded.
  return system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

// Every key and record number of `tag` as XBase::Index lists them, one
// "key<TAB>recno" line each.
std::vector<std::string> perl_keys(const std::string& path, const std::string& tag) {
  // Error output is joined to the list, so if Perl fails, its message becomes the first line and
  // shows up in the failed size check.
  std::string cmd =
      "perl -MXBase::Index -e '"
      "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => \"char\")"
      "  or die XBase::Index->errstr;"
      "$i->prepare_select;"
      "while (my ($k, $r) = $i->fetch) { print \"$k\\t$r\\n\" }' '" +
      path + "' '" + tag + "' 2>&1";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[1024];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    // The last line may come without a newline, so it is taken off where present.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(p);
  return lines;
}

std::vector<std::string> as_lines(const std::vector<CdxKey>& keys) {
  std::vector<std::string> lines;
  for (const CdxKey& k : keys) {
    std::string key = k.key;
    while (!key.empty() && key.back() == ' ') key.pop_back();
    lines.push_back(key + "\t" + std::to_string(k.recno));
  }
  return lines;
}

std::vector<std::string> trimmed(std::vector<std::string> lines) {
  // Lines without a tab, such as Perl's error messages, are left as they are. Trimming both sides
  // makes the comparison independent of whether the reader returns keys with their padding.
  for (std::string& line : lines) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string key = line.substr(0, tab);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    line = key + line.substr(tab);
  }
  return lines;
}

TEST_F(CdxTest, PerlXBaseReadsEveryKeyInOrder) {
  if (!perl_xbase_present()) GTEST_SKIP() << "Perl XBase::Index not installed";
  struct PeerCase {
    const char* name;
    size_t built, inserted, distinct;
  };
  const PeerCase cases[] = {
      {"built", 40000, 0, 10000},
      {"after many inserts with splits", 0, 15000, 4000},
      {"built, then inserts", 20000, 5000, 30000},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CdxKey> all = random_keys(c.built, c.distinct, 21);
    // An all-blank key and one with a blank inside are the hard cases for trimming. Their numbers
    // stay below 200000, where the numbers of the inserted keys begin.
    all.push_back({"", uint32_t(c.built + 100000)});
    all.push_back({"A B", uint32_t(c.built + 100001)});
    build({{"F_NAME_TAG", "F_NAME", 13}, {"OTHER", "OTHER", 6}},
          {all, {{"Z", 1}}});
    int tag = cdx_find_tag(cdx_, "F_NAME_TAG");
    for (const CdxKey& k : random_keys(c.inserted, c.distinct, 22, 200000)) {
      ASSERT_EQ(cdx_insert(cdx_, tag, k.key, k.recno), kOk);
      all.push_back(k);
    }
    ASSERT_EQ(cdx_mark_changed(cdx_), kOk);
    // Closed before Perl opens the file by its path, so the comparison is with what is on disk.
    close();
    std::vector<std::string> want = as_lines(expected(all, 13));
    std::vector<std::string> got = trimmed(perl_keys(path_, "F_NAME_TAG"));
    ASSERT_EQ(got.size(), want.size()) << (got.empty() ? "" : got[0]);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "at " << i;
    // The inserts went into the other tag, and this one must still hold its single key.
    EXPECT_EQ(trimmed(perl_keys(path_, "OTHER")), std::vector<std::string>{"Z\t1"});
  }
}

}  // namespace
}  // namespace xbase
