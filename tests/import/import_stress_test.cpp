// freqimp killed at random moments, and freqimp running while other
// processes append requests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/import/installation.h"

namespace import_test {
namespace {

using Clock = std::chrono::steady_clock;

// Subjects of the stored notices, with how often each was written.
std::map<std::string, int> notices(const Installation& inst) {
  std::map<std::string, int> subjects;
  for (const auto& entry : fs::directory_iterator(inst.messages())) {
    // What a reader takes for a message: N.MSG, not a working copy.
    if (entry.path().extension() != ".MSG") continue;
    std::string msg = read_file(entry.path());
    if (msg.size() >= 190) ++subjects[std::string(msg.c_str() + 72)];
  }
  return subjects;
}

std::string content_of(int i) {
  // Sizes from a few bytes to several megabytes, so kills land in copies.
  size_t size = (i % 5 == 0) ? (size_t(3) << 20) + size_t(i) : size_t(100 + i * 37);
  std::string bytes(size, char('a' + i % 26));
  bytes += "#" + std::to_string(i);
  return bytes;
}

std::string arrived_name(int i) { return "A" + std::to_string(1000 + i) + ".ZIP"; }

// After every kill: each arrived file is either still inbound with its
// record, or whole in the download directory; never neither, never a part.
void check_nothing_lost(const Installation& inst, int arrived, int kill) {
  std::set<std::string> live;
  for (const std::string& name : inst.live_names()) live.insert(name);
  for (int i = 0; i < arrived; ++i) {
    std::string name = arrived_name(i);
    bool inbound = fs::exists(inst.inbound() / name);
    bool delivered = fs::exists(inst.download() / name);
    if (inbound) {
      EXPECT_TRUE(live.count(name)) << "record lost for inbound " << name << " kill " << kill;
    } else {
      EXPECT_TRUE(delivered) << name << " lost, kill " << kill;
    }
    if (delivered) {
      EXPECT_EQ(read_file(inst.download() / name), content_of(i)) << name << " kill " << kill;
    }
  }
}

TEST(ImportKilled, EveryArrivedFileEndsInTheDownloadDirectoryOnce) {
  Installation inst;
  inst.write_paths({});
  const int kArrived = 80, kWaiting = 20;
  for (int i = 0; i < kArrived; ++i) {
    inst.request(arrived_name(i), "desc " + std::to_string(i), "CALLER " + std::to_string(i));
    inst.arrive(arrived_name(i), content_of(i));
  }
  for (int i = 0; i < kWaiting; ++i) inst.request("W" + std::to_string(i) + ".ZIP", "w", "U");

  std::mt19937 random(12345);
  auto deadline = Clock::now() + std::chrono::seconds(40);
  int kills = 0;
  for (int round = 0; round < 60 && Clock::now() < deadline; ++round) {
    pid_t pid = start_import(inst);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    kill(pid, SIGKILL);
    if (wait_exit(pid) == 128 + SIGKILL) ++kills;
    check_nothing_lost(inst, kArrived, round);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(kills, 0);
  ASSERT_EQ(wait_exit(start_import(inst)), 0);
  ASSERT_EQ(wait_exit(start_import(inst)), 0);

  std::map<std::string, int> sent = notices(inst);
  int duplicates = 0;
  for (int i = 0; i < kArrived; ++i) {
    std::string name = arrived_name(i);
    EXPECT_FALSE(fs::exists(inst.inbound() / name)) << name;
    EXPECT_EQ(read_file(inst.download() / name), content_of(i)) << name;
    EXPECT_GE(sent[name], 1) << "notice missed for " << name;
    duplicates += sent[name] - 1;
  }
  for (const auto& entry : fs::directory_iterator(inst.download())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "left over: " << entry.path();
  }
  // The waiting requests are all still there; arrived ones left no record
  // that still matches anything.
  std::set<std::string> live;
  for (const std::string& name : inst.live_names()) live.insert(name);
  for (int i = 0; i < kWaiting; ++i) EXPECT_TRUE(live.count("W" + std::to_string(i) + ".ZIP"));
  std::printf("%d kills, %d duplicate notices, %zu records left\n", kills, duplicates,
              live.size());
}

// Other processes append requests, each flushed as the door does, while the
// utility scans, removes and packs: every appended record is kept.
TEST(ImportConcurrency, RecordsAppendedDuringTheRunAreKept) {
  Installation inst;
  inst.write_paths({});
  inst.set_real_waits(true);  // lock conflicts are waited out as in service
  const int kArrived = 150;
  for (int i = 0; i < kArrived; ++i) {
    inst.request("R" + std::to_string(i) + ".ZIP", "r", "U");
    inst.arrive("R" + std::to_string(i) + ".ZIP", "r");
  }
  inst.request("STAY.ZIP", "s", "U");

  // Each appender writes the names it appended into its own file.
  const int kAppenders = 3, kEach = 40;
  std::vector<std::thread> appenders;
  for (int a = 0; a < kAppenders; ++a) {
    appenders.emplace_back([&inst, a] {
      std::string script;
      for (int i = 0; i < kEach; ++i) {
        std::string name = "C" + std::to_string(a) + "_" + std::to_string(i) + ".ZIP";
        script += quoted(FREQREQ_PATH) + " " + name + " c U && echo " + name +
                  " >> appended" + std::to_string(a) + ".txt; ";
      }
      inst.shell(script);
    });
  }
  for (int round = 0; round < 3; ++round) {
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  for (auto& t : appenders) t.join();

  std::set<std::string> live;
  for (const std::string& name : inst.live_names()) live.insert(name);
  int appended = 0;
  for (int a = 0; a < kAppenders; ++a) {
    std::istringstream names(read_file(inst.root() / ("appended" + std::to_string(a) + ".txt")));
    for (std::string name; names >> name; ++appended) {
      EXPECT_TRUE(live.count(name)) << name << " lost";
    }
  }
  EXPECT_EQ(appended, kAppenders * kEach);
  EXPECT_TRUE(live.count("STAY.ZIP"));
  for (int i = 0; i < kArrived; ++i) {
    EXPECT_FALSE(live.count("R" + std::to_string(i) + ".ZIP"));
  }
  // The index knows the appended records: their files now arrive and go.
  for (const std::string& name : live) {
    if (name[0] == 'C') inst.arrive(name, "c");
  }
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"STAY.ZIP"});
}

}  // namespace
}  // namespace import_test
