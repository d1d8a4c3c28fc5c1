// Kill campaigns: in each round a fresh installation (400 requests of their
// own names, 200 of them arrived; or 375 requests of 150 shared names, 75
// of them arrived), freqimp killed with SIGKILL at a random instant of its
// run, then run to the end twice. Whatever the instant, every arrived file
// is delivered exactly once: whole in the download directory, one FILES.BBS
// line, one notice to each caller who asked, no live record. The message
// base type changes from round to round (stored messages, JAM, Hudson).
//
// FREQ_KILL_ROUNDS sets the number of rounds (default 20, under a second
// each here); FREQ_KILL_SEED the random seed (default: from the clock, printed).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "tests/import/installation.h"
#include "tests/import/notices.h"

namespace import_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 400;
constexpr int kArrived = 200;  // every second request

std::string name_of(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "R%06d.ZIP", i);
  return text;
}

// Sizes from a few bytes to a megabyte, so that kills land in copies too.
std::string content_of(int i) {
  size_t size = (i % 40 == 0) ? (size_t(1) << 20) + size_t(i) : size_t(50 + i * 7);
  std::string bytes(size, char('a' + i % 26));
  return bytes + "#" + std::to_string(i);
}

int base_type(int round) { return (const int[]){3, 2, 1}[round % 3]; }

// How an installation of a campaign is seeded and checked.
struct Layout {
  virtual ~Layout() = default;
  virtual void seed(const Installation& inst) const = 0;
  virtual void check(const Installation& inst, int type) const = 0;
};

void seed_base(const Installation& inst, int type) {
  PathsFields p;
  p.pastdue_days = 30000;
  seed_message_base(inst, &p, type);
  inst.write_paths(p);
}

// 400 requests of their own name each, every second one arrived.
struct OwnNames : Layout {
  void seed(const Installation& inst) const override {
    inst.request("R%06d.ZIP", "R%06d.ZIP  a requested file", "JOHN Q. PUBLIC",
                 "--count " + std::to_string(kRequests));
    for (int i = 0; i < kRequests; i += 2) inst.arrive(name_of(i), content_of(i));
  }
  void check(const Installation& inst, int type) const override {
    std::map<std::string, int> sent;
    for (const Notice& n : read_notices(inst, type)) ++sent[n.subject];
    std::map<std::string, int> lines = listed_names(inst);
    std::multiset<std::string> live;
    for (const std::string& name : inst.live_names()) live.insert(name);
    int sent_total = 0, lines_total = 0;
    for (const auto& [name, n] : sent) sent_total += n;
    for (const auto& [name, n] : lines) lines_total += n;
    EXPECT_EQ(sent_total, kArrived);
    EXPECT_EQ(lines_total, kArrived);
    for (int i = 0; i < kRequests; ++i) {
      std::string name = name_of(i);
      if (i % 2 == 1) {
        EXPECT_EQ(live.count(name), 1u) << name << " waiting";
        continue;
      }
      EXPECT_FALSE(fs::exists(inst.inbound() / name)) << name;
      EXPECT_EQ(read_file(inst.download() / name), content_of(i)) << name;
      EXPECT_EQ(sent[name], 1) << name << " notices";
      EXPECT_EQ(lines[name], 1) << name << " FILES.BBS lines";
      EXPECT_EQ(live.count(name), 0u) << name << " record still live";
    }
  }
};

// 150 names, each asked for by two callers, the first 75 by John twice
// (records alike byte for byte); every second name arrived.
struct SharedNames : Layout {
  static constexpr int kNames = 150;
  static constexpr const char* kJohn = "John Q. Public";
  static constexpr const char* kMary = "Mary-ann O'neil";
  void seed(const Installation& inst) const override {
    std::string all = "--count " + std::to_string(kNames);
    inst.request("R%06d.ZIP", "R%06d.ZIP  a shared file", "JOHN Q. PUBLIC", all);
    inst.request("R%06d.ZIP", "R%06d.ZIP  its other list line", "MARY-ANN O'NEIL", all);
    inst.request("R%06d.ZIP", "R%06d.ZIP  a shared file", "JOHN Q. PUBLIC",
                 "--count " + std::to_string(kNames / 2));
    for (int i = 0; i < kNames; i += 2) inst.arrive(name_of(i), content_of(i));
  }
  void check(const Installation& inst, int type) const override {
    std::map<Notice, int> sent = notice_counts(inst, type);
    std::map<std::string, int> lines = listed_names(inst);
    std::multiset<std::string> live;
    for (const std::string& name : inst.live_names()) live.insert(name);
    EXPECT_EQ(sent.size(), size_t(kNames));  // two callers for each arrival
    EXPECT_EQ(lines.size(), size_t(kNames / 2));
    for (int i = 0; i < kNames; ++i) {
      std::string name = name_of(i);
      size_t records = i < kNames / 2 ? 3 : 2;
      if (i % 2 == 1) {
        EXPECT_EQ(live.count(name), records) << name << " waiting";
        continue;
      }
      EXPECT_FALSE(fs::exists(inst.inbound() / name)) << name;
      EXPECT_EQ(read_file(inst.download() / name), content_of(i)) << name;
      EXPECT_EQ((sent[Notice{kJohn, name}]), 1) << name << " notices to John";
      EXPECT_EQ((sent[Notice{kMary, name}]), 1) << name << " notices to Mary";
      EXPECT_EQ(lines[name], 1) << name << " FILES.BBS lines";
      EXPECT_EQ(live.count(name), 0u) << name << " record still live";
    }
  }
};

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Rounds of `layout`: each kills a run at a random instant, runs freqimp to
// the end twice and checks the installation.
void run_campaign(const Layout& layout, int default_rounds) {
  const int rounds = env_int("FREQ_KILL_ROUNDS", default_rounds);
  const unsigned seed_value =
      unsigned(env_int("FREQ_KILL_SEED", int(Clock::now().time_since_epoch().count() & 0xFFFFFF)));
  std::printf("kill campaign: %d rounds, FREQ_KILL_SEED=%u\n", rounds, seed_value);
  std::mt19937 random(seed_value);

  // How long a whole run takes here, per base type: the kills are spread
  // over it.
  std::map<int, double> run_seconds;
  for (int type : {3, 2, 1}) {
    SCOPED_TRACE("whole run, base type " + std::to_string(type));
    Installation inst;
    seed_base(inst, type);
    layout.seed(inst);
    auto start = Clock::now();
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    run_seconds[type] = std::chrono::duration<double>(Clock::now() - start).count();
    layout.check(inst, type);
  }

  int killed = 0;
  for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    int type = base_type(round);
    SCOPED_TRACE("round " + std::to_string(round) + ", base type " + std::to_string(type));
    Installation inst;
    seed_base(inst, type);
    layout.seed(inst);
    std::uniform_real_distribution<double> instant(0.0, run_seconds[type]);
    pid_t pid = start_import(inst);
    std::this_thread::sleep_for(std::chrono::duration<double>(instant(random)));
    kill(pid, SIGKILL);
    if (wait_exit(pid) == 128 + SIGKILL) ++killed;
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    layout.check(inst, type);
  }
  std::printf("%d of %d rounds killed before the run ended\n", killed, rounds);
  EXPECT_GT(killed, 0);
}

TEST(KillCampaign, EveryArrivedFileIsDeliveredExactlyOnceWhereverTheRunIsKilled) {
  run_campaign(OwnNames{}, 20);
}

// Several requests of one file name, by two callers and by one caller
// twice: each arrival is copied once, listed once, told once to each
// caller, and all its records go, wherever the run is killed.
TEST(KillCampaign, SharedNamesAreServedExactlyOnceWhereverTheRunIsKilled) {
  run_campaign(SharedNames{}, 20);
}

}  // namespace
}  // namespace import_test
