// Several processes on one table: appenders while another marks and packs,
// and writers and packers killed at random moments.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/dos/dos.h"
#include "tests/platform/xbase/test_support.h"

using namespace xbase_test;

namespace {

// Appends `count` records with keys that differ from record order, num =
// base + i; after each append that flushed, writes num to COMMIT.<writer>.
// Exits 0 when every append and flush succeeded.
[[noreturn]] void run_appender(int writer, int count, int base) {
  Names names;
  if (!names.open()) _exit(2);
  dos::File log;
  std::string log_name = "COMMIT." + std::to_string(writer);
  if (!dos::open_file(log_name, dos::OpenMode::kAppendCreate, dos::Share::kNoFlock, &log)) _exit(3);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    char key[16];
    snprintf(key, sizeof key, "%02d%c%04d", (i * 7) % 97, 'A' + writer, i);
    if (names.append(key, base + i) != 0) {
      ++failed;
      continue;
    }
    std::string line = std::to_string(base + i) + "\n";
    dos::write_append(log, line.data(), line.size());
  }
  names.close();
  _exit(failed == 0 ? 0 : 1);
}

// Marks the records whose num is divisible by 5 and packs, `rounds` times.
[[noreturn]] void run_packer(int rounds) {
  Names names;
  if (!names.open()) _exit(2);
  for (int r = 0; r < rounds; ++r) {
    xbase::table_select_tag(names.table, names.tag);
    for (int rc = xbase::table_go_first(names.table); rc == 0; rc = xbase::table_skip(names.table))
      if (xbase::field_int32(names.num) % 5 == 0) xbase::table_mark_deleted(names.table);
    if (xbase::table_pack(names.table) != 0) _exit(1);
  }
  names.close();
  _exit(0);
}

pid_t spawn(void (*body)(int, int, int), int a, int b, int c = 0) {
  pid_t pid = fork();
  if (pid == 0) body(a, b, c);
  return pid;
}

void appender(int w, int n, int base) { run_appender(w, n, base); }
void packer(int rounds, int, int) { run_packer(rounds); }

// Every num logged as committed and not removable by the packer must be in
// the table exactly once; no num may appear twice.
void check_commits(Names* names, const std::vector<int>& writers) {
  std::map<int, int> seen;
  for (auto& r : names->scan()) seen[r.num]++;
  for (auto& [num, n] : seen) EXPECT_EQ(n, 1) << "num " << num << " twice";
  for (int w : writers) {
    std::istringstream log(read_file("COMMIT." + std::to_string(w)));
    int num;
    while (log >> num) {
      if (num % 5 != 0) {
        EXPECT_EQ(seen[num], 1) << "committed num " << num << " lost";
      }
    }
  }
}

// Everything the table must hold afterwards: header count = records in the
// file; the index holds each record exactly once, in key order.
void check_table(Names* names) {
  int32_t count = xbase::table_record_count(names->table);
  int64_t size = int64_t(std::filesystem::file_size("NAMES.DBF"));
  EXPECT_TRUE(size == 97 + int64_t(count) * 14 || size == 98 + int64_t(count) * 14)
      << "count " << count << " size " << size;
  auto rows = names->scan();
  EXPECT_EQ(int32_t(rows.size()), count);
  std::set<int> recnos;
  for (size_t i = 0; i < rows.size(); ++i) {
    recnos.insert(rows[i].recno);
    if (i > 0) {
      EXPECT_LE(rows[i - 1].key, rows[i].key);
    }
  }
  EXPECT_EQ(int32_t(recnos.size()), count);
}

TEST(Stress, AppendersAndAPackerLoseNothing) {
  ScratchDir dir;
  {
    Names names;
    ASSERT_TRUE(names.open());
  }
  const int kWriters = 4, kEach = 150;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) pids.push_back(spawn(appender, w, kEach, w * 1000));
  pids.push_back(spawn(packer, 6, 0));
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
  Names names;
  ASSERT_TRUE(names.open());
  check_table(&names);
  std::vector<int> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(w);
  check_commits(&names, writers);
  int expected = 0;
  for (auto& r : names.scan()) expected += r.num % 5 != 0;
  EXPECT_EQ(expected, kWriters * (kEach - kEach / 5));
}

TEST(Stress, KilledWritersAndPackersLeaveSoundTables) {
  ScratchDir dir;
  {
    Names names;
    ASSERT_TRUE(names.open());
  }
  // FREQ_STRESS_SEED replays another pattern of kill moments.
  const char* seed = getenv("FREQ_STRESS_SEED");
  std::mt19937 random(seed ? uint32_t(strtoul(seed, nullptr, 10)) : 12345u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  // Each round's nums are new, and every one fits the five digits of NUM
  // (a wider number would be stored as "*****").
  const int kRounds = 150, kEach = 300;
  static_assert(kRounds * 2 * kEach + 2 * kEach - 1 <= 99999);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline && rounds < kRounds) {
    ++rounds;
    std::vector<pid_t> pids;
    pids.push_back(spawn(appender, 0, kEach, rounds * 2 * kEach));
    pids.push_back(spawn(appender, 1, kEach, rounds * 2 * kEach + kEach));
    pids.push_back(spawn(packer, 3, 0));
    usleep(useconds_t(random() % 150000));
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    // FREQ_KEEP_FAILED=DIR keeps the files as the kills left them, before
    // the open below repairs them, so a failing round can be looked at.
    if (const char* keep = getenv("FREQ_KEEP_FAILED")) {
      std::filesystem::create_directories(keep);
      for (const char* name : {"NAMES.DBF", "NAMES.CDX", "NAMES.JNL"})
        if (std::filesystem::exists(name))
          std::filesystem::copy_file(name, std::string(keep) + "/" + name,
                                     std::filesystem::copy_options::overwrite_existing);
    }
    Names names;
    ASSERT_TRUE(names.open()) << "round " << rounds << " error " << names.engine.error;
    check_table(&names);
    check_commits(&names, {0, 1});
    if (HasFailure()) break;
  }
  std::printf("%d kill rounds\n", rounds);
}

// A process killed while it builds a new index (the open-or-create of a
// table whose index is missing) leaves files that the next open accepts,
// with every record in the index.
TEST(Stress, KilledIndexBuildIsFinishedByTheNextOpen) {
  ScratchDir dir;
  const int kRecords = 20000;
  {
    Names names;
    ASSERT_TRUE(names.open());
    for (int i = 0; i < kRecords; ++i) {
      xbase::table_start_append(names.table);
      xbase::field_assign_text(names.key, "K" + std::to_string(i * 7919 % kRecords));
      xbase::field_assign_int32(names.num, i);
      ASSERT_EQ(xbase::table_append(names.table), 0);
    }
    ASSERT_EQ(xbase::table_flush(names.table), 0);
  }
  const std::string table = read_file("NAMES.DBF");
  auto build_index = [] {
    pid_t pid = fork();
    if (pid == 0) {
      xbase::Engine engine;
      xbase::engine_init(&engine);
      engine.settings.auto_open_index = false;
      xbase::Table* t = xbase::table_open(&engine, "NAMES");
      _exit(t != nullptr && xbase::index_create(t, "NAMES.CDX", names_tags()) ? 0 : 1);
    }
    return pid;
  };
  auto fresh_start = [&] {
    write_file("NAMES.DBF", table);
    std::filesystem::remove("NAMES.CDX");
    std::filesystem::remove("NAMES.JNL");
  };
  fresh_start();
  auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(build_index(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - t0).count();
  std::mt19937 random(777);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fresh_start();
    pid_t pid = build_index();
    usleep(useconds_t(random() % uint32_t(full + 1)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Names names;
    ASSERT_TRUE(names.open()) << "error " << names.engine.error;
    EXPECT_EQ(names.scan().size(), size_t(kRecords));
    check_table(&names);
  }
}

}  // namespace

namespace {

// A process killed at any moment while it creates a new table leaves no
// table or a whole one: never an empty or half-written file that every
// later open would reject.
TEST(Stress, KilledTableCreateLeavesNoBrokenTable) {
  ScratchDir dir;
  auto create_table = [] {
    pid_t pid = fork();
    if (pid == 0) {
      Names names;
      _exit(names.open() ? 0 : 1);
    }
    return pid;
  };
  auto fresh_start = [] {
    for (const char* name : {"NAMES.DBF", "NAMES.CDX", "NAMES.JNL"})
      std::filesystem::remove(name);
  };
  fresh_start();
  auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(create_table(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - t0).count();
  std::mt19937 random(4242);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    fresh_start();
    pid_t pid = create_table();
    usleep(useconds_t(random() % uint32_t(full + 1)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Names names;
    ASSERT_TRUE(names.open()) << "error " << names.engine.error;
    EXPECT_EQ(xbase::table_record_count(names.table), 0);
    ASSERT_EQ(names.append("K1", 1), 0);
  }
}

}  // namespace
