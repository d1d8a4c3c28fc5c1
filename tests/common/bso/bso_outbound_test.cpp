#include "common/bso_outbound.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/network_list.h"
#include "platform/dos/dos.h"
#include "tests/support/scratch_test.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

// Runs `body` in a child process and returns its exit status, so a test can
// drop privileges or limit file sizes without touching the test runner.
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

const BsoTiming kQuick{/*busy_wait_ms=*/0, /*retry_ms=*/1, /*stale_lock_seconds=*/12 * 3600};

class BsoTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directory(root_ / "out");
  }
  BsoStatus write(std::string_view address, std::string_view name,
                  std::string_view hold = "N", const BsoTiming& timing = kQuick,
                  std::string_view outbound = "") {
    const std::string out = (root_ / "out").string();
    BsoRequest request;
    request.outbound = outbound.empty() ? std::string_view(out) : outbound;
    request.own_zone = 2;
    request.address = address;
    request.file_name = name;
    request.hold = hold_flag_holds(hold);
    return write_bso_request(request, timing);
  }
};

// ------------------------------------------------------------ addresses

struct PathCase {
  const char* address;
  const char* request;  // relative to the scratch root
};

TEST_F(BsoTest, EachAddressGoesToItsRequestFile) {
  const PathCase cases[] = {
      {"2:250/9", "out/00fa0009.req"},
      {"250/9", "out/00fa0009.req"},  // no zone: the own zone
      {" 2:250/9@fidonet ", "out/00fa0009.req"},
      {"2:250/9.0", "out/00fa0009.req"},
      {"1:100/2", "out.001/00640002.req"},
      {"2:250/9.5", "out/00fa0009.pnt/00000005.req"},
      {"3:65535/65535.65535", "out.003/ffffffff.pnt/0000ffff.req"},
      {"4095:0/0", "out.fff/00000000.req"},
      {"02:00250/00009", "out/00fa0009.req"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_EQ(write(c.address, "FILE.ZIP"), BsoStatus::kWritten);
    const fs::path req = root_ / c.request;
    EXPECT_EQ(read_whole_file(req), "FILE.ZIP\r\n");
    EXPECT_TRUE(fs::exists(fs::path(req).replace_extension(".clo")));
    EXPECT_FALSE(fs::exists(fs::path(req).replace_extension(".bsy")));
    fs::remove(req);
  }
}

TEST_F(BsoTest, AddressesTheOutboundCannotNameAreRefused) {
  const char* bad[] = {"",          "2:",        "2:250",     "2:250/",     "0:250/9",
                       "4096:1/1",  "2:65536/1", "2:1/65536", "2:1/1.65536", "2:250/9x",
                       "x:250/9",   "-2:250/9",  "2:+250/9",  "2:250/9.",   "2:250/9@",
                       "2 :250/9",  "2:250/9.5.6", "123456:1/1", "2:250/ 9", "2:250/9 x"};
  const auto before = tree_of(root_);
  for (const char* address : bad) {
    SCOPED_TRACE(address);
    EXPECT_EQ(write(address, "FILE.ZIP"), BsoStatus::kBadAddress);
  }
  EXPECT_EQ(tree_of(root_), before);
}

TEST(BsoAddress, OwnZoneZeroLeavesAZonelessAddressUnusable) {
  BsoAddress address;
  EXPECT_FALSE(parse_bso_address("250/9", 0, &address));
  ASSERT_TRUE(parse_bso_address("1:250/9.3", 0, &address));
  EXPECT_EQ(address.zone, 1u);
  EXPECT_EQ(address.net, 250u);
  EXPECT_EQ(address.node, 9u);
  EXPECT_EQ(address.point, 3u);
}

TEST_F(BsoTest, OutboundGivenAsDriveTextOrWithClosingSeparator) {
  setenv("FREQ_DRIVE_C", root_.c_str(), 1);
  EXPECT_EQ(write("2:250/9", "A.ZIP", "N", kQuick, "C:\\OUT\\"), BsoStatus::kWritten);
  EXPECT_EQ(write("1:100/2", "B.ZIP", "N", kQuick, (root_ / "out/").string()),
            BsoStatus::kWritten);
  unsetenv("FREQ_DRIVE_C");
  EXPECT_EQ(read_whole_file(root_ / "out/00fa0009.req"), "A.ZIP\r\n");
  EXPECT_EQ(read_whole_file(root_ / "out.001/00640002.req"), "B.ZIP\r\n");
}

// ----------------------------------------------------- the request file

struct TailCase {
  const char* before;
  const char* after;
};

TEST_F(BsoTest, ALineIsAddedWholeInTheFilesOwnLineEnds) {
  const TailCase cases[] = {
      {"A\n", "A\nNEW.ZIP\n"},
      {"A\r\n", "A\r\nNEW.ZIP\r\n"},
      {"A", "A\r\nNEW.ZIP\r\n"},
      {"A\nB", "A\nB\nNEW.ZIP\n"},
      {"A\r\nB", "A\r\nB\r\nNEW.ZIP\r\n"},
      {"A\r\nB\r", "A\r\nB\r\nNEW.ZIP\r\n"},
      {"A !secret +1234\r\n", "A !secret +1234\r\nNEW.ZIP\r\n"},
      {"", "NEW.ZIP\r\n"},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
    write_whole_file(root_ / "out/00fa0009.req", c.before);
    ASSERT_EQ(write("2:250/9", "NEW.ZIP"), BsoStatus::kWritten);
    EXPECT_EQ(read_whole_file(root_ / "out/00fa0009.req"), c.after);
  }
}

TEST_F(BsoTest, AnUpperCaseRequestFileOfTheNodeIsTheOneAppendedTo) {
  write_whole_file(root_ / "out/00FA0009.REQ", "OLD.ZIP\r\n");
  ASSERT_EQ(write("2:250/9", "NEW.ZIP"), BsoStatus::kWritten);
  EXPECT_EQ(read_whole_file(root_ / "out/00FA0009.REQ"), "OLD.ZIP\r\nNEW.ZIP\r\n");
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.req"));
}

TEST_F(BsoTest, NamesThatWouldNotStandAsOneLineAreRefused) {
  const char* bad[] = {"", "TWO NAMES", "A\r\nB", "TAB\tX", "A\nB.ZIP", "\x7f"};
  const auto before = tree_of(root_);
  for (const char* name : bad) {
    EXPECT_EQ(write("2:250/9", name), BsoStatus::kBadFileName) << name;
  }
  EXPECT_EQ(write("2:250/9", std::string(256, 'A')), BsoStatus::kBadFileName);
  EXPECT_EQ(tree_of(root_), before);
}

TEST_F(BsoTest, ARequestFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  fs::create_directory(root_ / "out/00fa0009.req");
  ASSERT_EQ(mkfifo((root_ / "out/00fa000a.req").c_str(), 0600), 0);
  EXPECT_EQ(write("2:250/9", "A.ZIP"), BsoStatus::kWriteFailed);
  EXPECT_EQ(write("2:250/10", "A.ZIP"), BsoStatus::kWriteFailed);  // no reader: no hang
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa000a.bsy"));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.clo"));
}

// ------------------------------------------------------- hold and crash

TEST_F(BsoTest, CrashLeavesAnEmptyFlowFileHoldLeavesTheRequestAlone) {
  const struct {
    const char* hold;
    bool flow;
  } cases[] = {{"Y", false}, {"y", false}, {"Yes", false},
               {"N", true},  {"", true},   {"n", true}, {" Y", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    ASSERT_EQ(write("2:250/9", "FILE.ZIP", c.hold), BsoStatus::kWritten);
    EXPECT_EQ(fs::exists(root_ / "out/00fa0009.clo"), c.flow);
    if (c.flow) {
      EXPECT_EQ(fs::file_size(root_ / "out/00fa0009.clo"), 0u);
    }
    fs::remove(root_ / "out/00fa0009.clo");
  }
}

TEST_F(BsoTest, AFlowFileAlreadyListingFilesIsKept) {
  write_whole_file(root_ / "out/00fa0009.clo", "^/srv/out/notes.txt\n");
  ASSERT_EQ(write("2:250/9", "FILE.ZIP"), BsoStatus::kWritten);
  EXPECT_EQ(read_whole_file(root_ / "out/00fa0009.clo"), "^/srv/out/notes.txt\n");
}

// ----------------------------------------------------------------- lock

TEST_F(BsoTest, ABusyNodeIsWaitedForThenLeftAlone) {
  write_whole_file(root_ / "out/00fa0009.bsy", "");
  BsoTiming timing = kQuick;
  timing.busy_wait_ms = 300;
  timing.retry_ms = 20;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write("2:250/9", "FILE.ZIP", "N", timing), BsoStatus::kNodeBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(root_ / "out/00fa0009.bsy"));  // the mailer's, untouched
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.req"));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.clo"));
}

TEST_F(BsoTest, TheWaitEndsWhenTheMailerReleasesTheNode) {
  write_whole_file(root_ / "out/00fa0009.bsy", "");
  std::thread mailer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fs::remove(root_ / "out/00fa0009.bsy");
  });
  BsoTiming timing = kQuick;
  timing.busy_wait_ms = 10000;
  timing.retry_ms = 10;
  EXPECT_EQ(write("2:250/9", "FILE.ZIP", "N", timing), BsoStatus::kWritten);
  mailer.join();
  EXPECT_EQ(read_whole_file(root_ / "out/00fa0009.req"), "FILE.ZIP\r\n");
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
}

TEST_F(BsoTest, ALockOlderThanTheStaleAgeIsRemovedAYoungerOneIsNot) {
  const fs::path lock = root_ / "out/00fa0009.bsy";
  write_whole_file(lock, "");
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(11));
  EXPECT_EQ(write("2:250/9", "FILE.ZIP"), BsoStatus::kNodeBusy);
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(13));
  EXPECT_EQ(write("2:250/9", "FILE.ZIP"), BsoStatus::kWritten);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(read_whole_file(root_ / "out/00fa0009.req"), "FILE.ZIP\r\n");
}

TEST_F(BsoTest, WritersRacingForOneNodeLoseNoLine) {
  constexpr int kWriters = 8, kEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      BsoTiming timing{20000, 1, 12 * 3600};
      for (int i = 0; i < kEach; ++i) {
        std::string name = "W" + std::to_string(w) + "_" + std::to_string(i) + ".ZIP";
        if (write("2:250/9", name, i % 2 ? "Y" : "N", timing) != BsoStatus::kWritten) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(read_whole_file(root_ / "out/00fa0009.req"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    seen.insert(line.substr(0, line.size() - 1));
    ++count;
  }
  EXPECT_EQ(count, kWriters * kEach);
  EXPECT_EQ(seen.size(), size_t(kWriters * kEach));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
}

// ------------------------------------------------------------ bad places

TEST_F(BsoTest, AMissingOrFileOutboundIsRefusedAndNothingIsMade) {
  write_whole_file(root_ / "plain", "x");
  const auto before = tree_of(root_);
  EXPECT_EQ(write("2:250/9", "A.ZIP", "N", kQuick, (root_ / "missing").string()),
            BsoStatus::kBadOutbound);
  EXPECT_EQ(write("1:100/2", "A.ZIP", "N", kQuick, (root_ / "missing").string()),
            BsoStatus::kBadOutbound);
  EXPECT_EQ(write("2:250/9.5", "A.ZIP", "N", kQuick, (root_ / "missing").string()),
            BsoStatus::kBadOutbound);
  for (const char* address : {"2:250/9", "2:250/9.5", "1:100/2"}) {
    EXPECT_EQ(write(address, "A.ZIP", "N", kQuick, (root_ / "plain").string()),
              BsoStatus::kBadOutbound);
  }
  EXPECT_EQ(write("2:250/9", "A.ZIP", "N", kQuick, "Q:\\OUT\\"), BsoStatus::kBadOutbound);
  EXPECT_EQ(tree_of(root_), before);
}

TEST_F(BsoTest, AnUnwritableOutboundIsRefused) {
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_ / "out", read_only);
  // As root the permission bits do not hold, so the writer runs as nobody.
  int status = in_child([this] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 100;
    return int(write("2:250/9", "A.ZIP"));
  });
  fs::permissions(root_ / "out", fs::perms::owner_all);
  EXPECT_EQ(status, int(BsoStatus::kBadOutbound));
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
}

TEST_F(BsoTest, AFullDiskLeavesNoPartOfTheLine) {
  const fs::path req = root_ / "out/00fa0009.req";
  write_whole_file(req, "OLD.ZIP\r\n");
  // A file-size limit just past the current end makes the next write short,
  // as a disk that fills up during the write does.
  auto limited_write = [this](rlim_t limit) {
    return in_child([this, limit] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit size_limit{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return 100;
      return int(write("2:250/9", "LONGNAME.ZIP"));
    });
  };
  EXPECT_EQ(limited_write(12), int(BsoStatus::kWriteFailed));
  EXPECT_EQ(read_whole_file(req), "OLD.ZIP\r\n");
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.clo"));

  fs::remove(req);
  EXPECT_EQ(limited_write(0), int(BsoStatus::kWriteFailed));
  EXPECT_FALSE(fs::exists(req));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
}

TEST_F(BsoTest, ARealFullFileSystemLeavesTheRequestFileAsItWas) {
  // A small tmpfs of a mount namespace of the child's own, filled up.
  const fs::path disk = root_ / "disk";
  fs::create_directory(disk);
  int status = in_child([&] {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    fs::create_directory(disk / "out");
    // One whole page, so that the new line needs a block the disk lacks.
    const std::string old = std::string(4094, 'X') + "\r\n";
    write_whole_file(disk / "out/00fa0009.req", old);
    {
      std::ofstream filler(disk / "filler", std::ios::binary);
      std::string block(4096, 'x');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    BsoRequest request;
    const std::string out = (disk / "out").string();
    request.outbound = out;
    request.own_zone = 2;
    request.address = "2:250/9";
    request.file_name = "NEW.ZIP";
    request.hold = false;
    BsoStatus result = write_bso_request(request, kQuick);
    if (result != BsoStatus::kWriteFailed) return 10 + int(result);
    if (read_whole_file(disk / "out/00fa0009.req") != old) return 20;
    if (fs::exists(disk / "out/00fa0009.bsy")) return 21;
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace here (needs root)";
  EXPECT_EQ(status, 0);
}

// ------------------------------------------------------- the door's hook

TEST_F(BsoTest, TheSettingDecidesWhetherAnythingIsWritten) {
  PathsRecord paths;
  paths.own_address = "2:250/1";
  unsetenv("FREQ_BSO_OUTBOUND");
  EXPECT_EQ(write_configured_bso_request(paths, "A.ZIP", "2:250/9", false, kQuick).outcome,
            BsoOutcome::kNotConfigured);
  EXPECT_TRUE(fs::is_empty(root_ / "out"));

  setenv("FREQ_BSO_OUTBOUND", (root_ / "out").c_str(), 1);
  EXPECT_EQ(write_configured_bso_request(paths, "A.ZIP", "1:100/2", false, kQuick).outcome,
            BsoOutcome::kWritten);
  EXPECT_EQ(read_whole_file(root_ / "out.001/00640002.req"), "A.ZIP\r\n");

  paths.own_address = "250/1";  // no own zone: no outbound to choose
  BsoResult result = write_configured_bso_request(paths, "A.ZIP", "2:250/9", false, kQuick);
  EXPECT_EQ(result.outcome, BsoOutcome::kFailed);
  EXPECT_EQ(result.status, BsoStatus::kBadAddress);
  unsetenv("FREQ_BSO_OUTBOUND");
}

}  // namespace
