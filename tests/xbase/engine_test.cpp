// The engine's operations on real files: tag order, pack, index repair,
// what Perl's XBase reads back, locks, and the console message.
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

#include "platform/dos/dos.h"
#include "tests/xbase/test_support.h"

using namespace xbase_test;

namespace {

std::vector<std::string> keys_of(const std::vector<Names::Row>& rows) {
  std::vector<std::string> keys;
  for (auto& r : rows) keys.push_back(r.key);
  return keys;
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

TEST(Engine, IndexOutOfStepWithTheTableIsRebuiltOnOpen) {
  ScratchDir dir;
  {
    Names names;
    ASSERT_TRUE(names.open());
    ASSERT_EQ(names.append("ONE", 1), 0);
  }
  std::string saved_index = read_file("NAMES.CDX");
  {
    Names names;
    ASSERT_TRUE(names.open());
    ASSERT_EQ(names.append("TWO", 2), 0);
  }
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

// Runs show_error_message in a child with stdin `stdin_path`; returns what
// it wrote to stderr, or "HUNG" when it did not end within 3 seconds.
std::string message_of_child(const char* stdin_path) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_path, O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 2);
    xbase::show_error_message(xbase::kErrIndexFile, "FILES.CDX");
    _exit(0);
  }
  close(out[1]);
  std::string text;
  for (int i = 0; i < 30; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      char buf[512];
      ssize_t n;
      while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
      close(out[0]);
      return text;
    }
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return "HUNG";
}

TEST(Engine, ErrorMessageGoesOnWithoutATerminal) {
  EXPECT_EQ(message_of_child("/dev/null"),
            "\r\n\r\nError Number -70\r\nIndex File Damaged: FILES.CDX\r\nPress a key ...\r\n");
}

}  // namespace
