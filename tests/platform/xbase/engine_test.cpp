// The engine's operations on real files: tag order, pack, index repair,
// what Perl's XBase reads back, locks, and the console message.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/dos/dos.h"
#include "tests/platform/xbase/test_support.h"

using namespace xbase_test;

namespace {

std::vector<std::string> keys_of(const std::vector<Names::Row>& rows) {
  std::vector<std::string> keys;
  for (auto& r : rows) keys.push_back(r.key);
  return keys;
}

// NAMES holding `rows` (key, num), closed again.
void create_names(const std::vector<std::pair<std::string, int>>& rows) {
  Names names;
  ASSERT_TRUE(names.open());
  for (auto& [key, num] : rows) ASSERT_EQ(names.append(key, num), 0);
}

TEST(Engine, ScanFollowsTheTagAndSeesMarkedRecords) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  for (const char* k : {"DELTA", "ALPHA", "CHARLIE", "ALPHA", "BRAVO"}) ASSERT_EQ(names.append(k, 1), 0);
  auto rows = names.scan();
  EXPECT_EQ(keys_of(rows), (std::vector<std::string>{"ALPHA   ", "ALPHA   ", "BRAVO   ",
                                                      "CHARLIE ", "DELTA   "}));
  EXPECT_LT(rows[0].recno, rows[1].recno);  // equal keys by record number
  xbase::table_select_tag(names.table, names.tag);
  xbase::table_go_first(names.table);
  xbase::table_mark_deleted(names.table);
  EXPECT_EQ(xbase::table_skip(names.table), 0);  // skip from a marked record
  rows = names.scan();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].deleted);
  EXPECT_EQ(xbase::table_record_count(names.table), 5);
}

// What one scan in tag order sees of changes made during it, by itself and
// by another program (a second instance with its own files). Entries are
// "KEY:NUM"; the scan must give every `must` entry, in key order, and may
// give the `may` entries too (keys added behind the cursor's current index
// page); afterwards a new scan sees `after`.
struct ScanChangeCase {
  const char* name;
  std::function<void(Names* self, Names* other)> change;  // after the first record
  std::vector<std::string> must, may, after;
};

std::string entry_of(Names* n) {
  std::string key(xbase::field_text(n->key));
  key.erase(key.find_last_not_of(' ') + 1);
  return key + ":" + std::to_string(xbase::field_int32(n->num));
}

// Appends without a flush each, for fixtures of many records.
void append_quickly(Names* n, const std::string& key, int num) {
  ASSERT_EQ(xbase::table_start_append(n->table), 0);
  xbase::field_assign_text(n->key, key);
  xbase::field_assign_int32(n->num, num);
  ASSERT_EQ(xbase::table_append(n->table), 0);
}

TEST(Engine, ScanSeesChangesMadeWhileItRuns) {
  const std::vector<std::string> start = {"A:1", "B:2", "C:3", "D:4"};
  const ScanChangeCase cases[] = {
      {"nothing changes", [](Names*, Names*) {}, start, {}, start},
      {"own rewrite of the current record",
       [](Names* self, Names*) { xbase::field_assign_int32(self->num, 10); },
       {"A:10", "B:2", "C:3", "D:4"}, {}, {"A:10", "B:2", "C:3", "D:4"}},
      {"another program appends after and before the current key",
       [](Names*, Names* other) {
         ASSERT_EQ(other->append("BB", 5), 0);
         ASSERT_EQ(other->append("0", 7), 0);
       },
       start, {"BB:5"}, {"0:7", "A:1", "B:2", "BB:5", "C:3", "D:4"}},
      {"another program marks a later record: its mark or the old record",
       [](Names*, Names* other) {
         xbase::Table* t = other->table;
         xbase::table_select_tag(t, other->tag);
         for (int rc = xbase::table_go_first(t); rc == 0; rc = xbase::table_skip(t))
           if (xbase::field_text(other->key)[0] == 'C') xbase::table_mark_deleted(t);
         ASSERT_EQ(xbase::table_flush(t), 0);
         ASSERT_TRUE(other->scan()[2].deleted);
       },
       start, {}, start},
  };
  for (const ScanChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Names self, other;
    ASSERT_TRUE(self.open());
    for (auto [key, num] : {std::pair{"C", 3}, {"A", 1}, {"D", 4}, {"B", 2}})
      ASSERT_EQ(self.append(key, num), 0);
    ASSERT_TRUE(other.open());
    std::vector<std::string> got;
    xbase::table_select_tag(self.table, self.tag);
    for (int rc = xbase::table_go_first(self.table); rc == 0; rc = xbase::table_skip(self.table)) {
      if (got.empty()) c.change(&self, &other);
      got.push_back(entry_of(&self));
    }
    std::vector<std::string> must_seen;
    for (const std::string& e : got) {
      if (std::find(c.must.begin(), c.must.end(), e) != c.must.end())
        must_seen.push_back(e);
      else
        EXPECT_NE(std::find(c.may.begin(), c.may.end(), e), c.may.end()) << "unexpected " << e;
    }
    EXPECT_EQ(must_seen, c.must);
    std::vector<std::string> after;
    xbase::table_select_tag(self.table, self.tag);
    for (int rc = xbase::table_go_first(self.table); rc == 0; rc = xbase::table_skip(self.table))
      after.push_back(entry_of(&self));
    EXPECT_EQ(after, c.after);
  }
}

// Records that another program marks between two scans are read as they
// stand now by the second scan, though the first read the same blocks.
TEST(Engine, EachScanReadsTheFileAnew) {
  ScratchDir dir;
  Names self, other;
  ASSERT_TRUE(self.open());
  for (int i = 0; i < 2000; ++i) append_quickly(&self, "K" + std::to_string(i), i);
  ASSERT_EQ(xbase::table_flush(self.table), 0);
  ASSERT_EQ(self.scan().size(), 2000u);
  ASSERT_TRUE(other.open());
  xbase::table_select_tag(other.table, nullptr);
  for (int rc = xbase::table_go_first(other.table); rc == 0; rc = xbase::table_skip(other.table))
    if (xbase::field_int32(other.num) % 2 == 0) xbase::table_mark_deleted(other.table);
  ASSERT_EQ(xbase::table_flush(other.table), 0);
  int marked = 0;
  for (auto& r : self.scan()) {
    EXPECT_EQ(r.deleted, r.num % 2 == 0) << r.key;
    marked += r.deleted;
  }
  EXPECT_EQ(marked, 1000);
}

// A record reached by its number, whatever the order selected, with its
// bytes as the file holds them; numbers outside the table give kEnd.
TEST(Engine, GoToReachesARecordByItsNumber) {
  ScratchDir dir;
  create_names({{"CHARLIE", 3}, {"ALPHA", 1}, {"BRAVO", 2}});
  Names names;
  ASSERT_TRUE(names.open());
  xbase::table_select_tag(names.table, names.tag);
  ASSERT_EQ(xbase::table_go_to(names.table, 2), 0);
  EXPECT_EQ(entry_of(&names), "ALPHA:1");
  EXPECT_EQ(xbase::table_record_number(names.table), 2);
  std::string_view bytes = xbase::record_bytes(names.table);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], ' ');
  EXPECT_EQ(bytes.substr(1, 5), "ALPHA");
  EXPECT_EQ(xbase::table_skip(names.table), xbase::kEnd);  // no place in tag order
  for (int32_t outside : {0, 4, -1}) {
    EXPECT_EQ(xbase::table_go_to(names.table, outside), xbase::kEnd) << outside;
    EXPECT_EQ(xbase::table_record_number(names.table), 0);
  }
  ASSERT_EQ(xbase::table_go_to(names.table, 3), 0);
  xbase::table_mark_deleted(names.table);
  ASSERT_EQ(xbase::table_flush(names.table), 0);
  ASSERT_EQ(xbase::table_go_to(names.table, 3), 0);
  EXPECT_EQ(xbase::record_bytes(names.table)[0], '*');
}

TEST(Engine, PackRemovesMarkedRecordsAndRebuildsTheIndex) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(names.append("K" + std::to_string(i * 7919 % 1000), i), 0);
  xbase::table_select_tag(names.table, nullptr);
  for (int rc = xbase::table_go_first(names.table); rc == 0; rc = xbase::table_skip(names.table))
    if (xbase::field_int32(names.num) % 3 == 0) xbase::table_mark_deleted(names.table);
  ASSERT_EQ(xbase::table_pack(names.table), 0);
  EXPECT_EQ(xbase::table_record_count(names.table), 200);
  EXPECT_EQ(std::filesystem::file_size("NAMES.DBF"), 97u + 200 * 14 + 1);
  auto rows = names.scan();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](auto& a, auto& b) { return a.key < b.key; }));
  for (auto& r : rows) EXPECT_NE(r.num % 3, 0);
  // A second open sees the same and finds nothing to repair.
  Names again;
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.scan().size(), 200u);
}

TEST(Engine, KeyChangeOfAStoredRecordKeepsTheIndexInStep) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  ASSERT_EQ(names.append("ZULU", 1), 0);
  ASSERT_EQ(names.append("MIKE", 2), 0);
  xbase::table_select_tag(names.table, names.tag);
  ASSERT_EQ(xbase::table_go_first(names.table), 0);  // MIKE
  xbase::field_assign_text(names.key, "ALPHA");
  ASSERT_EQ(xbase::table_flush(names.table), 0);
  EXPECT_EQ(keys_of(names.scan()), (std::vector<std::string>{"ALPHA   ", "ZULU    "}));
}

// A record read before another program's pack is not written back to the
// place it was read from: the pack may have moved another record there, or
// cut the file before it. The write is refused; nothing else changes.
TEST(Engine, RecordWriteAfterAnotherProgramsPackIsRefusedWhenTheRecordMoved) {
  struct Case {
    const char* what;
    int recno;            // the record this program holds (A, B, C = 1, 2, 3)
    bool change_key;      // a key change (the index is rebuilt) or NUM only
    const char* removed;  // the key the other program marks before its pack
    bool written;
    std::vector<std::string> after;
  } cases[] = {
      {"held record moved down", 2, false, "A", false, {"B:2", "C:3"}},
      {"held record moved, the file cut before its old place", 3, false, "A", false,
       {"B:2", "C:3"}},
      {"held record moved, its key changed", 2, true, "A", false, {"B:2", "C:3"}},
      {"a later record removed: the held one stays", 1, false, "C", true, {"A:99", "B:2"}},
      {"nothing removed", 2, false, "", true, {"A:1", "B:99", "C:3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    create_names({{"A", 1}, {"B", 2}, {"C", 3}});
    Names self, other;
    ASSERT_TRUE(self.open());
    ASSERT_TRUE(other.open());
    xbase::table_select_tag(self.table, nullptr);
    ASSERT_EQ(xbase::table_go_first(self.table), 0);
    for (int i = 1; i < c.recno; ++i) ASSERT_EQ(xbase::table_skip(self.table), 0);
    if (c.change_key) xbase::field_assign_text(self.key, "BB");
    else xbase::field_assign_int32(self.num, 99);
    xbase::table_select_tag(other.table, nullptr);
    for (int rc = xbase::table_go_first(other.table); rc == 0; rc = xbase::table_skip(other.table))
      if (entry_of(&other)[0] == c.removed[0]) xbase::table_mark_deleted(other.table);
    ASSERT_EQ(xbase::table_pack(other.table), 0);
    EXPECT_EQ(xbase::table_flush(self.table) == 0, c.written);
    self.close();
    other.close();
    Names again;
    ASSERT_TRUE(again.open());
    std::vector<std::string> rows;
    xbase::table_select_tag(again.table, again.tag);
    for (int rc = xbase::table_go_first(again.table); rc == 0; rc = xbase::table_skip(again.table))
      rows.push_back(entry_of(&again));
    EXPECT_EQ(rows, c.after);
  }
}

TEST(Engine, IndexOutOfStepWithTheTableIsRebuiltOnOpen) {
  ScratchDir dir;
  create_names({{"ONE", 1}});
  std::string saved_index = read_file("NAMES.CDX");
  create_names({{"TWO", 2}});
  write_file("NAMES.CDX", saved_index);  // as if another program appended
  Names names;
  ASSERT_TRUE(names.open());
  EXPECT_EQ(keys_of(names.scan()), (std::vector<std::string>{"ONE     ", "TWO     "}));
}

TEST(Engine, PerlXBaseReadsRecordsAndKeys) {
  if (system("perl -MXBase -MXBase::Index -e 1 2>/dev/null") != 0) GTEST_SKIP() << "no perl XBase";
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(xbase::table_start_append(names.table) == 0 &&
                  (xbase::field_assign_text(names.key, "N" + std::to_string(i * 37 % 2000)),
                   xbase::field_assign_int32(names.num, i - 1000),
                   xbase::table_append(names.table)) == 0,
              true);
  xbase::table_select_tag(names.table, nullptr);
  xbase::table_go_first(names.table);
  xbase::table_mark_deleted(names.table);
  ASSERT_EQ(xbase::table_flush(names.table), 0);
  std::string expected_records, expected_keys;
  for (int rc = xbase::table_go_first(names.table); rc == 0; rc = xbase::table_skip(names.table))
    expected_records += std::string(xbase::table_is_deleted(names.table) ? "1" : "0") + "|" +
                        dos::ascii_upper(std::string(xbase::field_text(names.key))) + "|" +
                        std::to_string(xbase::field_int32(names.num)) + "\n";
  for (auto& r : names.scan()) expected_keys += r.key + " " + std::to_string(r.recno) + "\n";
  ASSERT_EQ(system("perl -MXBase -e '$t=XBase->new(\"NAMES.DBF\") or die; "
                   "for $i (0..$t->last_record) { @r=$t->get_record($i); "
                   "printf \"%d|%-8s|%d\\n\", @r } ' > records.txt"), 0);
  ASSERT_EQ(system("perl -MXBase::Index -e '$i=XBase::Index->new(\"NAMES.CDX\", tag=>\"KEY_TAG\", "
                   "type=>\"char\") or die; $i->prepare_select; "
                   "while (@k=$i->fetch) { printf \"%-8s %d\\n\", @k }' > keys.txt"), 0);
  EXPECT_EQ(read_file("records.txt"), expected_records);
  EXPECT_EQ(read_file("keys.txt"), expected_keys);
}

TEST(Engine, RefusedLockFailsTheAppendAfterTheAttempts) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  names.engine.settings.lock_attempts = 2;
  dos::File other;
  ASSERT_TRUE(dos::open_file("NAMES.DBF", dos::OpenMode::kReadWrite, dos::Share::kDenyNone, &other));
  ASSERT_TRUE(dos::try_lock(other, 0x7FFFFFFE, 1, dos::LockKind::kExclusive));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(names.append("X", 1), xbase::kErrLock);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(xbase::table_record_count(names.table), 0);
  dos::close_file(&other);
  EXPECT_EQ(names.append("X", 1), 0);
  EXPECT_EQ(names.engine.error, 0);  // a refused lock is no error state
}

// Locks another xBase program holds at the FoxPro offsets keep exactly the
// operations out that they guard; ours give up after the attempts.
struct ForeignLockCase {
  const char* name;
  const char* file;
  int64_t offset, length;
  std::function<int(Names*)> operation;
  int want;
};

// Marks record `recno` (record order) and flushes it.
int mark_record(Names* n, int recno) {
  xbase::table_select_tag(n->table, nullptr);
  for (int rc = xbase::table_go_first(n->table); rc == 0; rc = xbase::table_skip(n->table))
    if (xbase::table_record_number(n->table) == recno) {
      xbase::table_mark_deleted(n->table);
      return xbase::table_flush(n->table);
    }
  return -1;
}

TEST(Engine, ForeignLocksAtTheFoxProOffsetsKeepUsOut) {
  auto append = [](Names* n) { return n->append("NEW", 9); };
  auto pack = [](Names* n) { return xbase::table_pack(n->table); };
  const ForeignLockCase cases[] = {
      {"header lock: append", "NAMES.DBF", 0x7FFFFFFE, 1, append, xbase::kErrLock},
      {"header lock: pack", "NAMES.DBF", 0x7FFFFFFE, 1, pack, xbase::kErrLock},
      {"record 2 lock: write of record 2", "NAMES.DBF", 0x7FFFFFFE - 2, 1,
       [](Names* n) { return mark_record(n, 2); }, xbase::kErrLock},
      {"record 2 lock: write of record 1", "NAMES.DBF", 0x7FFFFFFE - 2, 1,
       [](Names* n) { return mark_record(n, 1); }, 0},
      {"record 2 lock: append", "NAMES.DBF", 0x7FFFFFFE - 2, 1, append, 0},
      {"whole-file lock: pack", "NAMES.DBF", 0x77FFFFFF, 0x07FFFFFF, pack, xbase::kErrLock},
      {"whole-file lock: write of record 1", "NAMES.DBF", 0x77FFFFFF, 0x07FFFFFF,
       [](Names* n) { return mark_record(n, 1); }, xbase::kErrLock},
      {"whole-file lock of the scheme without index: pack", "NAMES.DBF", 0x40000001,
       0x3FFFFFFD, pack, xbase::kErrLock},
      {"index lock: append", "NAMES.CDX", 0x7FFFFFFE, 1, append, xbase::kErrLock},
      {"index lock: pack", "NAMES.CDX", 0x7FFFFFFE, 1, pack, xbase::kErrLock},
      {"index lock: write of record 1 (key unchanged)", "NAMES.CDX", 0x7FFFFFFE, 1,
       [](Names* n) { return mark_record(n, 1); }, 0},
  };
  for (const ForeignLockCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Names names;
    ASSERT_TRUE(names.open());
    ASSERT_EQ(names.append("ONE", 1), 0);
    ASSERT_EQ(names.append("TWO", 2), 0);
    names.engine.settings.lock_attempts = 1;
    dos::File other;  // another program's open of the file
    ASSERT_TRUE(dos::open_file(c.file, dos::OpenMode::kReadWrite, dos::Share::kDenyNone, &other));
    ASSERT_TRUE(dos::try_lock(other, c.offset, c.length, dos::LockKind::kExclusive));
    std::string table_before = read_file("NAMES.DBF");
    EXPECT_EQ(c.operation(&names), c.want);
    if (c.want != 0) {
      EXPECT_EQ(read_file("NAMES.DBF"), table_before);
    }
    dos::close_file(&other);
    EXPECT_EQ(names.engine.error, 0);  // a refused lock is no error state
    names.close();
    Names again;
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.scan().size(), size_t(xbase::table_record_count(again.table)));
  }
}

// A record held by one program: read anew under the lock (a change another
// program made after the scan is there), written as often as needed while
// held, and kept from every other writer and packer until let go.
TEST(Engine, HeldRecordIsReadAnewAndKeepsOthersOut) {
  ScratchDir dir;
  Names holder, other;
  ASSERT_TRUE(holder.open());
  ASSERT_EQ(holder.append("ONE", 1), 0);
  ASSERT_EQ(holder.append("TWO", 2), 0);
  ASSERT_TRUE(other.open());
  other.engine.settings.lock_attempts = 1;
  holder.engine.settings.lock_attempts = 1;
  ASSERT_EQ(holder.scan().size(), 2u);  // positioned on TWO, as read
  ASSERT_EQ(xbase::table_go_to(other.table, 2), 0);
  xbase::field_assign_int32(other.num, 20);
  ASSERT_EQ(xbase::table_flush(other.table), 0);

  ASSERT_EQ(xbase::table_go_to(holder.table, 2), 0);
  ASSERT_EQ(xbase::table_lock_record(holder.table), 0);
  EXPECT_EQ(xbase::field_int32(holder.num), 20) << "read anew under the lock";
  xbase::field_assign_int32(holder.num, 21);
  EXPECT_EQ(xbase::table_flush(holder.table), 0);
  xbase::field_assign_int32(holder.num, 22);
  EXPECT_EQ(xbase::table_flush(holder.table), 0) << "the lock outlives a write";

  ASSERT_EQ(xbase::table_go_to(other.table, 2), 0);
  xbase::field_assign_int32(other.num, 99);
  EXPECT_EQ(xbase::table_flush(other.table), xbase::kErrLock);
  EXPECT_EQ(xbase::table_pack(other.table), xbase::kErrLock);
  EXPECT_EQ(mark_record(&other, 1), 0) << "another record stays free";

  xbase::table_unlock_record(holder.table);
  ASSERT_EQ(xbase::table_go_to(other.table, 2), 0);
  EXPECT_EQ(xbase::field_int32(other.num), 22);
  xbase::field_assign_int32(other.num, 23);
  EXPECT_EQ(xbase::table_flush(other.table), 0);
  EXPECT_EQ(xbase::table_pack(other.table), 0);
  EXPECT_EQ(other.engine.error, 0);
}

// A record a pack of another program cut off: the lock says so, and holds
// nothing; the table's append lock held keeps other appenders out while the
// holder itself appends.
TEST(Engine, HeldAppendsKeepOthersOutAndACutRecordIsReported) {
  ScratchDir dir;
  Names holder, other;
  ASSERT_TRUE(holder.open());
  ASSERT_EQ(holder.append("ONE", 1), 0);
  ASSERT_EQ(holder.append("TWO", 2), 0);
  ASSERT_TRUE(other.open());
  other.engine.settings.lock_attempts = 1;
  ASSERT_EQ(xbase::table_go_to(holder.table, 2), 0);
  ASSERT_EQ(mark_record(&other, 2), 0);
  ASSERT_EQ(xbase::table_pack(other.table), 0);
  EXPECT_EQ(xbase::table_lock_record(holder.table), xbase::kEnd);
  EXPECT_EQ(other.append("THREE", 3), 0) << "no lock left behind";

  ASSERT_EQ(xbase::table_lock_appends(holder.table), 0);
  EXPECT_EQ(other.append("FOUR", 4), xbase::kErrLock);
  EXPECT_EQ(holder.append("FIVE", 5), 0);
  EXPECT_EQ(holder.append("SIX", 6), 0);
  EXPECT_EQ(other.append("FOUR", 4), xbase::kErrLock) << "held across the holder's appends";
  xbase::table_unlock_appends(holder.table);
  EXPECT_EQ(other.append("FOUR", 4), 0);
  std::vector<std::string> keys;
  for (const Names::Row& r : other.scan()) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"FIVE    ", "FOUR    ", "ONE     ", "SIX     ",
                                            "THREE   "}));
}

// Read-only: the table is read, never written.
TEST(Engine, ReadOnlyOpenReadsAndRefusesWrites) {
  ScratchDir dir;
  create_names({{"ONE", 1}});
  std::string before = read_file("NAMES.DBF");
  xbase::Engine engine;
  xbase::engine_init(&engine);
  engine.settings.read_only = true;
  engine.settings.auto_open_index = true;
  xbase::Table* t = xbase::table_open(&engine, "NAMES");
  ASSERT_NE(t, nullptr);
  xbase::Tag* tag = xbase::tag_lookup(t, "KEY_TAG");
  ASSERT_NE(tag, nullptr);  // the production index came with the table
  xbase::table_select_tag(t, tag);
  ASSERT_EQ(xbase::table_go_first(t), 0);
  EXPECT_EQ(xbase::field_text(xbase::field_lookup(t, "KEY")), "ONE     ");
  xbase::table_start_append(t);
  EXPECT_NE(xbase::table_append(t), 0);
  EXPECT_NE(xbase::table_pack(t), 0);
  xbase::engine_release(&engine);
  EXPECT_EQ(read_file("NAMES.DBF"), before);
}

TEST(Engine, ExclusiveOpenKeepsSharedOpenersOut) {
  ScratchDir dir;
  {
    Names names;
    ASSERT_TRUE(names.open());
  }
  xbase::Engine a, b;
  xbase::engine_init(&a);
  xbase::engine_init(&b);
  a.settings.exclusive = true;
  a.settings.auto_open_index = b.settings.auto_open_index = false;
  b.settings.report_open_failures = false;
  b.settings.lock_attempts = 1;
  ASSERT_NE(xbase::table_open(&a, "NAMES"), nullptr);
  EXPECT_EQ(xbase::table_open(&b, "NAMES"), nullptr);
  EXPECT_EQ(b.error, 0);  // not reported, as the settings say
  xbase::engine_release(&a);
  EXPECT_NE(xbase::table_open(&b, "NAMES"), nullptr);
  xbase::engine_release(&b);
}

// Each reported failure reaches the program's reporter as it happens,
// with its code and detail; one the settings say not to report does not,
// and without a reporter the engine shows nothing and goes on.
std::vector<std::pair<int, std::string>> reported;
void note_report(int code, std::string_view detail) { reported.emplace_back(code, detail); }

TEST(Engine, ReportedFailuresReachTheProgramsReporter) {
  ScratchDir dir;
  reported.clear();
  xbase::set_error_reporter(note_report);
  xbase::Engine engine;
  xbase::engine_init(&engine);
  engine.settings.report_open_failures = false;
  EXPECT_EQ(xbase::table_open(&engine, "MISSING"), nullptr);
  EXPECT_TRUE(reported.empty());
  engine.settings.report_open_failures = true;
  EXPECT_EQ(xbase::table_open(&engine, "MISSING"), nullptr);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, xbase::kErrOpen);
  EXPECT_EQ(reported[0].second, "MISSING.DBF (No such file or directory)");
  EXPECT_EQ(engine.error, xbase::kErrOpen);
  xbase::engine_release(&engine);
  xbase::set_error_reporter(nullptr);
  xbase::engine_init(&engine);
  EXPECT_EQ(xbase::table_open(&engine, "MISSING"), nullptr);
  EXPECT_EQ(engine.error, xbase::kErrOpen);
  EXPECT_EQ(reported.size(), 1u);
  xbase::engine_release(&engine);
}

TEST(Engine, ErrorMessageText) {
  EXPECT_EQ(xbase::error_message_text(xbase::kErrIndexFile, "FILES.CDX"),
            "\r\n\r\nError Number -70\r\nIndex File Damaged: FILES.CDX\r\nPress a key ...");
  EXPECT_EQ(xbase::error_message_text(xbase::kErrLock, ""),
            "\r\n\r\nError Number -50\r\nLocking File\r\nPress a key ...");
}

}  // namespace
