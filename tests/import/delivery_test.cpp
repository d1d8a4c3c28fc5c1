// Deliveries that must not happen (symbolic links), removals the table
// refuses while another program holds a record's lock, and the cost of a
// run over many requests counted in system calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/import/installation.h"
#include "tests/support/sparse_file.h"

namespace import_test {
namespace {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ----------------------------------------------------- symbolic links

// A link under a requested name is never followed: whatever it points at
// stays where it is, the link and the record stay, and the run says why.
TEST(SymbolicLinks, ALinkUnderARequestedNameIsReportedAndNotDelivered) {
  struct Case {
    const char* what;
    std::string target;  // relative to the installation, "" dangling
  };
  const Case cases[] = {
      {"to a file outside the inbound directory", "SECRET.TXT"},
      {"to a directory", "LISTS"},
      {"dangling", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    inst.write_paths({});
    write_file(inst.root() / "SECRET.TXT", "not for callers");
    fs::create_directory(inst.root() / "LISTS");
    fs::path target = c.target.empty() ? inst.root() / "GONE.TXT" : inst.root() / c.target;
    fs::create_symlink(target, inst.inbound() / "LINK.ZIP");
    inst.request("LINK.ZIP", "a link", "U");
    inst.request("REAL.ZIP", "a file", "U");
    inst.arrive("REAL.ZIP", "real");
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("\nUnable to copy C:\\INBOUND\\LINK.ZIP To C:\\FILES\\LINK.ZIP"
                            "\n(it is a symbolic link, not a file)"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(inst.download() / "LINK.ZIP")));
    EXPECT_TRUE(fs::is_symlink(inst.inbound() / "LINK.ZIP"));
    EXPECT_EQ(read_file(inst.root() / "SECRET.TXT"), "not for callers");
    EXPECT_EQ(inst.live_names(), std::vector<std::string>{"LINK.ZIP"});
    EXPECT_EQ(read_file(inst.download() / "REAL.ZIP"), "real");
    EXPECT_EQ(count_of(read_file(inst.download() / "FILES.BBS"), "\n"), 1);
  }
}

// ------------------------------------------------------- large files

// An arrival over 4 GiB (sparse: a few marker blocks across 2 GiB, across
// 4 GiB and at its end) is delivered whole and exact, on every target.
TEST(LargeFiles, ArrivalOverFourGibibytesIsDeliveredWhole) {
  Installation inst;
  inst.write_paths({});
  inst.request("HUGE.ISO", "a large image", "U");
  const auto markers = sparse_file::large_markers();
  const std::string arrival = (inst.inbound() / "HUGE.ISO").string();
  ASSERT_TRUE(sparse_file::write_sparse(arrival, markers));
  const bool sparse_here = sparse_file::is_sparse(arrival);
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string delivered = (inst.download() / "HUGE.ISO").string();
  EXPECT_EQ(sparse_file::check_copy(delivered, sparse_file::large_size(), markers), "")
      << r.output;
  if (sparse_here) {
    EXPECT_TRUE(sparse_file::is_sparse(delivered)) << "the holes were filled";
  }
  EXPECT_TRUE(inst.live_names().empty()) << r.output;
  EXPECT_EQ(count_of(read_file(inst.download() / "FILES.BBS"), "a large image"), 1);
}

// ------------------------------------------------- a record held locked

// Another program holding the record lock of FILES record `recno` (the
// byte FoxPro-family programs lock, 0x7FFFFFFE - recno of the .DBF) until
// the returned process is stopped.
pid_t hold_record_lock(const Installation& inst, int recno) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    int fd = open((inst.root() / "FILES.DBF").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x7FFFFFFE - recno;
    lock.l_len = 1;
    char ok = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char ok = '0';
  if (read(ready[0], &ok, 1) != 1 || ok != '1') ADD_FAILURE() << "lock not taken";
  close(ready[0]);
  return pid;
}

void release(pid_t holder) {
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// The removal counts a run prints are those of the records it removed:
// a record whose lock another program holds stays live, is named on a line
// of its own, and is not counted. A delivered file's record that stays is
// removed by the next run without a second FILES.BBS line or notice.
TEST(RefusedRemovals, PrintedCountsMatchTheTableWhileARecordIsLocked) {
  Installation inst;
  PathsFields p;
  p.pastdue_days = 3;
  inst.write_paths(p);
  long today = long(time(nullptr) / 86400);
  std::string old = "--date " + std::to_string(today - 10);
  inst.request("OLD1.ZIP", "o", "OLD CALLER", old);  // record 1
  inst.request("OLD2.ZIP", "o", "OLD CALLER", old);  // record 2: locked
  inst.request("OLD3.ZIP", "o", "OLD CALLER", old);  // record 3
  inst.request("NEW1.ZIP", "n1", "NEW CALLER");      // record 4: arrives, locked
  inst.request("NEW2.ZIP", "n2", "NEW CALLER");      // record 5: arrives
  inst.request("WAIT.ZIP", "w", "NEW CALLER");       // record 6
  inst.arrive("NEW1.ZIP", "1");
  inst.arrive("NEW2.ZIP", "2");
  pid_t holder2 = hold_record_lock(inst, 2);
  pid_t holder4 = hold_record_lock(inst, 4);
  // The engine tries a refused lock ten times, a clock second apart, in
  // real time; where libfaketime can, the clock runs 20 times faster for
  // the run, so the four refusals take seconds, not most of a minute.
  RunResult r = inst.import(faketime_prefix("+0 x20"));
  release(holder2);
  release(holder4);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\nUnable To Remove NEW1.ZIP From Data File (Locking File): It Stays "
                          "For The Next Run"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("\nRemoving NEW1.ZIP From Data File"), std::string::npos);
  EXPECT_NE(r.output.find("\nRemoving NEW2.ZIP From Data File"), std::string::npos);
  EXPECT_NE(r.output.find("\nRequest By OLD CALLER For File OLD2.ZIP Is Past Due"
                          "\nUnable To Remove OLD2.ZIP From Data File (Locking File)"),
            std::string::npos);
  EXPECT_EQ(r.output.find("OLD2.ZIP Is Past Due, Removing"), std::string::npos);
  EXPECT_EQ(count_of(r.output, "Is Past Due, Removing"), 2);
  EXPECT_NE(r.output.find("\n2 Past Due File Requests Were Deleted."), std::string::npos)
      << r.output;
  // Live records: the locked past-due one, the locked delivered one and the
  // one still waiting.
  std::vector<std::string> live = inst.live_names();
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<std::string>{"NEW1.ZIP", "OLD2.ZIP", "WAIT.ZIP"}));
  EXPECT_TRUE(fs::exists(inst.messages() / "1.MSG"));
  EXPECT_TRUE(fs::exists(inst.messages() / "2.MSG"));

  RunResult next = inst.import();
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_NE(next.output.find("\nFinishing The Delivery Of NEW1.ZIP For New Caller Begun By An "
                             "Earlier Run\nRemoving NEW1.ZIP From Data File"),
            std::string::npos)
      << next.output;
  EXPECT_NE(next.output.find("\n1 Past Due File Requests Were Deleted."), std::string::npos)
      << next.output;
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"WAIT.ZIP"});
  EXPECT_FALSE(fs::exists(inst.messages() / "3.MSG")) << "notice written twice";
  EXPECT_EQ(count_of(read_file(inst.download() / "FILES.BBS"), "\n"), 2);
}

// A record whose removal is refused run after run: each run finishes its
// delivery once, however many runs it has been carried by.
TEST(RefusedRemovals, ACarriedDeliveryIsFinishedOnceARun) {
  Installation inst;
  PathsFields p;
  inst.write_paths(p);
  inst.request("NEW1.ZIP", "n1", "NEW CALLER");  // record 1: arrives, locked
  inst.arrive("NEW1.ZIP", "1");
  pid_t holder = hold_record_lock(inst, 1);
  RunResult first = inst.import(faketime_prefix("+0 x20"));
  RunResult second = inst.import(faketime_prefix("+0 x20"));
  RunResult third = inst.import(faketime_prefix("+0 x20"));
  release(holder);
  for (const RunResult* r : {&first, &second, &third}) EXPECT_EQ(r->exit_code, 0) << r->output;
  const std::string finishing = "Finishing The Delivery Of NEW1.ZIP";
  EXPECT_EQ(count_of(first.output, finishing), 0) << first.output;
  EXPECT_EQ(count_of(second.output, finishing), 1) << second.output;
  EXPECT_EQ(count_of(third.output, finishing), 1) << third.output;
  RunResult last = inst.import();
  EXPECT_EQ(last.exit_code, 0) << last.output;
  EXPECT_EQ(count_of(last.output, finishing), 1) << last.output;
  EXPECT_TRUE(inst.live_names().empty());
  EXPECT_FALSE(fs::exists(inst.messages() / "2.MSG")) << "notice written twice";
}

// ------------------------------------------------------ system calls

bool have_strace() { return system("command -v strace >/dev/null 2>&1") == 0; }

// System calls of one run, counted by strace -c -f.
long traced_calls(const Installation& inst) {
  std::string counts = (inst.root() / "strace.txt").string();
  inst.import("strace -f -c -o " + import_test::quoted(counts) + " ");
  std::ifstream in(counts);
  std::regex total(R"(^\S+\s+\S+\s+\S+\s+(\d+)\s+(\d+\s+)?total\s*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, total)) return std::stol(m[1]);
  }
  return -1;
}

long calls_for(int requests) {
  Installation inst;
  PathsFields p;
  p.pastdue_days = 30000;
  inst.write_paths(p);
  inst.request("R%06d.ZIP", "R%06d.ZIP  waiting", "JOHN Q. PUBLIC",
               "--count " + std::to_string(requests));
  for (int i = 0; i < 50; ++i) inst.arrive("X" + std::to_string(i) + ".ZIP", "x");
  inst.import();  // the index and journal exist from here on, as in service
  return traced_calls(inst);
}

// Nothing arrived: beyond the fixed cost of a run (counted on a small
// table), a request costs no system call of its own; the table and index
// are read in blocks, the inbound directory once.
TEST(RunCost, RequestsThatHaveNotArrivedCostNoSystemCallsOfTheirOwn) {
  if (!have_strace()) GTEST_SKIP() << "strace not installed";
  const int kMany = 100000, kFew = 100;
  long few = calls_for(kFew);
  long many = calls_for(kMany);
  ASSERT_GT(few, 0);
  ASSERT_GT(many, 0);
  std::printf("system calls: %ld for %d requests, %ld for %d\n", few, kFew, many, kMany);
  EXPECT_LE(many - few, (kMany - kFew) / 20);
}

}  // namespace
}  // namespace import_test
