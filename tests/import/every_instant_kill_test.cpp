// Kill campaigns that leave no instant out: freqimp is killed (SIGKILL,
// through strace's fault injection) on entering its n-th call of one of the
// system calls that change files, for every n up to the last of the run and
// for each such call in turn; then it runs to the end. Arrivals of shared
// names (two callers, one caller twice) are delivered exactly once: one
// copy, one FILES.BBS line, one notice to each caller, no record left.
// With a Hudson base, a run killed there leaves the base whole or a notice
// begun and noted in FREQHUD.JNL; the next run leaves it whole in every
// case: counters, MSGIDX, MSGTOIDX, MSGHDR and MSGTXT agree.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/import/hudson_base.h"
#include "tests/import/installation.h"
#include "tests/import/notices.h"

namespace import_test {
namespace {

bool have_strace() { return system("command -v strace >/dev/null 2>&1") == 0; }

// A Hudson base that holds a message already, on another board.
void seed_earlier_message(const Installation& inst) {
  std::string info(406, '\0');
  info[2] = info[4] = 1;  // highest 1, total 1
  info[6 + 2 * 4] = 1;    // board 5
  std::string text(256, '\0');
  text[0] = 3;
  text.replace(1, 3, "Hi\r");
  std::string header(187, '\0');
  header[0] = 1;    // number 1
  header[10] = 1;   // one block from block 0
  header[26] = 5;   // board 5
  header[42] = 3;
  header.replace(43, 3, "Sam");
  std::string index = std::string("\x01\x00\x05", 3);
  std::string to_index(36, '\0');
  to_index[0] = 3;
  to_index.replace(1, 3, "Sam");
  hudson_test::write_bytes(inst.messages() / "MSGINFO.BBS", info);
  hudson_test::write_bytes(inst.messages() / "MSGTXT.BBS", text);
  hudson_test::write_bytes(inst.messages() / "MSGHDR.BBS", header);
  hudson_test::write_bytes(inst.messages() / "MSGIDX.BBS", index);
  hudson_test::write_bytes(inst.messages() / "MSGTOIDX.BBS", to_index);
}

// Two callers for A.ZIP, one caller twice for B.ZIP, one for C.ZIP; D.ZIP
// has not arrived.
void seed(const Installation& inst, int type) {
  PathsFields p;
  p.pastdue_days = 30000;
  seed_message_base(inst, &p, type);
  inst.write_paths(p);
  if (type == 1) seed_earlier_message(inst);
  inst.request("A.ZIP", "A.ZIP  first", "JOHN Q. PUBLIC");
  inst.request("A.ZIP", "A.ZIP  first", "MARY-ANN O'NEIL");
  inst.request("B.ZIP", "B.ZIP  second", "JOHN Q. PUBLIC");
  inst.request("B.ZIP", "B.ZIP  second", "JOHN Q. PUBLIC");
  inst.request("C.ZIP", "C.ZIP  third", "MARY-ANN O'NEIL");
  inst.request("D.ZIP", "D.ZIP  not here", "MARY-ANN O'NEIL");
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) inst.arrive(name, std::string(name) + "!");
}

// Runs freqimp in `inst` under strace, killed on entering the n-th call of
// `call`. The exit status: 128 + SIGKILL when it was killed there.
int run_killed_at(const Installation& inst, const std::string& call, int n) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    prepare_import_child(inst);
    std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
    std::string program = std::string(FREQ_BIN_DIR) + "/freqimp";
    execlp("strace", "strace", "-qq", "-o", "/dev/null", "-e", ("trace=" + call).c_str(), "-e",
           inject.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return wait_exit(pid);
}

std::vector<std::string> problems_of(const Installation& inst) {
  std::vector<std::string> problems;
  hudson_test::read_base(inst.messages(), &problems);
  return problems;
}

bool notice_begun(const Installation& inst) {
  fs::path journal = inst.root() / "FREQHUD.JNL";
  return fs::exists(journal) && fs::file_size(journal) > 0;
}

void check_whole(const Installation& inst, int type) {
  if (type == 1) {
    EXPECT_TRUE(problems_of(inst).empty()) << ::testing::PrintToString(problems_of(inst));
    EXPECT_FALSE(notice_begun(inst));
  }
  std::map<Notice, int> expected = {
      {{"John Q. Public", "A.ZIP"}, 1}, {{"Mary-ann O'neil", "A.ZIP"}, 1},
      {{"John Q. Public", "B.ZIP"}, 1}, {{"Mary-ann O'neil", "C.ZIP"}, 1}};
  if (type == 1) expected[{"Sam", ""}] = 1;
  EXPECT_EQ(notice_counts(inst, type), expected);
  std::map<std::string, int> lines = listed_names(inst);
  EXPECT_EQ(lines, (std::map<std::string, int>{{"A.ZIP", 1}, {"B.ZIP", 1}, {"C.ZIP", 1}}));
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"D.ZIP"});
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    EXPECT_EQ(read_file(inst.download() / name), std::string(name) + "!") << name;
    EXPECT_FALSE(fs::exists(inst.inbound() / name)) << name;
  }
}

// Kills at every such instant of a run over a base of `type`; returns the
// number of kills and, for a Hudson base, of those that left a notice
// begun.
void kill_everywhere(int type, int* kills, int* begun) {
  {
    Installation inst;
    seed(inst, type);
    ASSERT_EQ(wait_exit(start_import(inst)), 0);
    check_whole(inst, type);
  }
  for (const char* call : {"pwrite64", "write", "ftruncate", "fsync", "copy_file_range",
                           "rename", "unlink"}) {
    for (int n = 1; !::testing::Test::HasFailure(); ++n) {
      SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
      Installation inst;
      seed(inst, type);
      int status = run_killed_at(inst, call, n);
      if (status == 0) break;  // the run has fewer such calls: done
      ASSERT_EQ(status, 128 + SIGKILL);
      ++*kills;
      // Whole, or a notice begun that the journal holds.
      if (type == 1 && notice_begun(inst)) {
        ++*begun;
      } else if (type == 1) {
        EXPECT_TRUE(problems_of(inst).empty()) << ::testing::PrintToString(problems_of(inst));
      }
      ASSERT_EQ(wait_exit(start_import(inst)), 0);
      check_whole(inst, type);
    }
  }
}

TEST(HudsonKillCampaign, EveryInstantOfARunLeavesTheBaseWholeAfterTheNextRun) {
  if (!have_strace()) GTEST_SKIP() << "strace not installed";
  int kills = 0, begun = 0;
  kill_everywhere(1, &kills, &begun);
  std::printf("%d kills, %d of them during a notice\n", kills, begun);
  EXPECT_GT(begun, 0);
}

TEST(SharedNamesKillCampaign, EveryInstantOfARunDeliversExactlyOnceWithJamAndStoredMessages) {
  if (!have_strace()) GTEST_SKIP() << "strace not installed";
  for (int type : {2, 3}) {
    SCOPED_TRACE("base type " + std::to_string(type));
    int kills = 0, begun = 0;
    kill_everywhere(type, &kills, &begun);
    std::printf("base type %d: %d kills\n", type, kills);
    EXPECT_GT(kills, 0);
  }
}

}  // namespace
}  // namespace import_test
