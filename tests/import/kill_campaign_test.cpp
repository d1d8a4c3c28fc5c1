// Kill campaigns: in each round a fresh installation of 400 requests, 200
// of them arrived, freqimp killed with SIGKILL at a random instant of its
// run, then run to the end twice. Whatever the instant, every arrived file
// is delivered exactly once: whole in the download directory, one FILES.BBS
// line, one notice, no live record. The message base type changes from
// round to round (stored messages, JAM, Hudson).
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

#include "platform/jam/jam.h"
#include "platform/jam/jam_format.h"
#include "tests/hudson/hudson_base.h"
#include "tests/import/installation.h"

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

void seed(const Installation& inst, int type) {
  PathsFields p;
  p.msgbase_type = int16_t(type);
  p.pastdue_days = 30000;
  if (type == 2) {
    p.msgbase_path = "C:\\MSGS\\FREQ";
  } else if (type == 1) {
    hudson_test::make_empty_base(inst.messages());
    write_file(inst.root() / "msg.txt", "Hello @SYSOP@\r");
  }
  inst.write_paths(p);
  inst.request("R%06d.ZIP", "R%06d.ZIP  a requested file", "JOHN Q. PUBLIC",
               "--count " + std::to_string(kRequests));
  for (int i = 0; i < kRequests; i += 2) inst.arrive(name_of(i), content_of(i));
}

// Subjects of the notices in the base, with how often each was written.
std::map<std::string, int> notices(const Installation& inst, int type) {
  std::map<std::string, int> subjects;
  if (type == 3) {
    for (const auto& entry : fs::directory_iterator(inst.messages())) {
      // What a reader takes for a message: N.MSG, not a working copy.
      if (entry.path().extension() != ".MSG") continue;
      std::string msg = read_file(entry.path());
      if (msg.size() >= 190) ++subjects[std::string(msg.c_str() + 72)];
    }
  } else if (type == 2) {
    jam::Base base;
    std::string path = (inst.messages() / "FREQ").string();
    if (jam::prepare_base(&base, path, 0) != jam::kOk || jam::open_base(&base) != jam::kOk)
      return subjects;
    uint32_t count = uint32_t(fs::file_size(path + ".jdx") / 8);
    for (uint32_t i = 0; i < count; ++i) {
      jam::IndexRecord index;
      jam::MessageHeader header;
      std::string area;
      std::vector<jam::Subfield> fields;
      if (jam::read_index_record(&base, base.header.base_msg_num + i, &index) != jam::kOk ||
          jam::read_message_header(&base, index, &header, &area) != jam::kOk)
        continue;
      jam::decode_subfields(area, &fields);
      for (const jam::Subfield& f : fields)
        if (f.lo_id == jam::kSubject) ++subjects[std::string(f.data)];
    }
    jam::release_base(&base);
  } else {
    std::vector<std::string> problems;
    hudson_test::Base base = hudson_test::read_base(inst.messages(), &problems);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    for (const hudson_test::Message& m : base.messages) ++subjects[m.subject];
  }
  return subjects;
}

// FILES.BBS lines by the file name they begin with.
std::map<std::string, int> listed(const Installation& inst) {
  std::map<std::string, int> names;
  std::istringstream lines(read_file(inst.download() / "FILES.BBS"));
  for (std::string line; std::getline(lines, line);) ++names[line.substr(0, 11)];
  return names;
}

void check_exactly_once(const Installation& inst, int type, int round) {
  SCOPED_TRACE("round " + std::to_string(round) + ", base type " + std::to_string(type));
  std::map<std::string, int> sent = notices(inst, type);
  std::map<std::string, int> lines = listed(inst);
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

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

TEST(KillCampaign, EveryArrivedFileIsDeliveredExactlyOnceWhereverTheRunIsKilled) {
  const int rounds = env_int("FREQ_KILL_ROUNDS", 20);
  const unsigned seed_value =
      unsigned(env_int("FREQ_KILL_SEED", int(Clock::now().time_since_epoch().count() & 0xFFFFFF)));
  std::printf("kill campaign: %d rounds, FREQ_KILL_SEED=%u\n", rounds, seed_value);
  std::mt19937 random(seed_value);

  // How long a whole run takes here, per base type: the kills are spread
  // over it.
  std::map<int, double> run_seconds;
  for (int type : {3, 2, 1}) {
    Installation inst;
    seed(inst, type);
    auto start = Clock::now();
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    run_seconds[type] = std::chrono::duration<double>(Clock::now() - start).count();
    check_exactly_once(inst, type, -1);
  }

  int killed = 0;
  for (int round = 0; round < rounds && !::testing::Test::HasFailure(); ++round) {
    int type = base_type(round);
    Installation inst;
    seed(inst, type);
    std::uniform_real_distribution<double> instant(0.0, run_seconds[type]);
    pid_t pid = start_import(inst);
    std::this_thread::sleep_for(std::chrono::duration<double>(instant(random)));
    kill(pid, SIGKILL);
    if (wait_exit(pid) == 128 + SIGKILL) ++killed;
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    check_exactly_once(inst, type, round);
  }
  std::printf("%d of %d rounds killed before the run ended\n", killed, rounds);
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace import_test
