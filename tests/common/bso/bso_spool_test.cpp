// The journal of kept BSO requests: its lines read back, a journal cut or
// damaged anywhere, writers killed at every step of a write, and many
// programs keeping and writing at once. In every case a kept request's
// line reaches its request file exactly once.
#include "common/bso_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/scratch_test.h"

namespace fs = std::filesystem;

namespace {

struct Node {
  const char* address;
  const char* request;  // the request file, relative to the scratch root
};

// Kept requests across an own-zone node, a point and another zone.
const Node kNodes[] = {
    {"2:250/9", "out/00fa0009.req"},
    {"2:250/9.5", "out/00fa0009.pnt/00000005.req"},
    {"1:100/2", "out.001/00640002.req"},
};

class SpoolTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directory(root_ / "out");
  }

  std::string spool() const { return (root_ / "BSOQUEUE.DAT").string(); }

  SpoolRequest kept(const char* address, const std::string& name, bool hold = false) const {
    SpoolRequest request;
    request.id = new_spool_id();
    request.deferred_at = 1700000000;
    request.own_zone = 2;
    EXPECT_TRUE(parse_bso_address(address, 2, &request.address));
    request.hold = hold;
    request.file_name = name;
    request.outbound = (root_ / "out").string();
    return request;
  }

  void keep(const SpoolRequest& request) {
    std::string error;
    ASSERT_TRUE(defer_bso_request(request, &error, report_, spool())) << error;
  }

  SpoolFlush flush() { return flush_bso_spool(report_, spool()); }

  // Lines of a request file, without their line ends.
  std::multiset<std::string> lines_of(const char* relative) const {
    std::istringstream in(read_whole_file(root_ / relative));
    std::multiset<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.insert(line);
    }
    return lines;
  }

  void reset_outbound() {
    fs::remove_all(root_ / "out");
    fs::remove_all(root_ / "out.001");
    fs::create_directory(root_ / "out");
  }

  std::vector<std::string> reported_;
  SpoolReport report_ = [this](const std::string& text) { reported_.push_back(text); };
};

int count_reports(const std::vector<std::string>& reports, const std::string& part) {
  int n = 0;
  for (const std::string& text : reports) n += text.find(part) != std::string::npos;
  return n;
}

// ------------------------------------------------------------ the lines

TEST_F(SpoolTest, LinesReadBackAsTheyWereWritten) {
  SpoolRequest a = kept("2:250/9.5", "A.ZIP", true);
  a.outbound = "C:\\MAILER\\OUT BOUND\\";  // blanks in the outbound text
  SpoolRequest b = kept("4095:65535/65535", "B.ZIP");
  BsoLockedNode locked;
  locked.lock = {1, 2, 0, 3};
  locked.request_exists = true;
  locked.request = {1, 9, 40, 123456789};
  const std::string bytes = spool_request_line(a) + spool_request_line(b) +
                            spool_writing_line(0, locked) +
                            spool_left_line(int64_t(spool_request_line(a).size())) +
                            spool_written_line(int64_t(spool_request_line(a).size()));
  SpoolImage image = parse_bso_spool(bytes);
  EXPECT_TRUE(image.dropped.empty());
  EXPECT_EQ(image.whole_size, int64_t(bytes.size()));
  ASSERT_EQ(image.entries.size(), 2u);
  const SpoolEntry& first = image.entries[0];
  EXPECT_EQ(first.offset, 0);
  EXPECT_EQ(first.state, SpoolState::kWriting);
  EXPECT_EQ(first.request.outbound, a.outbound);
  EXPECT_EQ(bso_address_text(first.request.address), "2:250/9.5");
  EXPECT_TRUE(first.request.hold);
  EXPECT_EQ(first.request.file_name, "A.ZIP");
  EXPECT_EQ(first.request.deferred_at, 1700000000);
  EXPECT_EQ(first.locked.lock, locked.lock);
  EXPECT_TRUE(first.locked.request_exists);
  EXPECT_EQ(first.locked.request, locked.request);
  EXPECT_FALSE(first.left_by_owner);
  EXPECT_EQ(image.entries[1].state, SpoolState::kWritten);
  EXPECT_TRUE(image.entries[1].left_by_owner);
  EXPECT_FALSE(image.entries[1].request.hold);
  EXPECT_EQ(spool_request_line(image.entries[1].request), spool_request_line(b));
}

TEST(SpoolLines, TheLineCheckIsTheStandardCrc32) {
  EXPECT_EQ(bso_spool_line_crc("123456789"), 0xCBF43926u);
  EXPECT_EQ(bso_spool_line_crc(""), 0u);
  EXPECT_EQ(bso_spool_line_crc(std::string_view("\0\xFF", 2)), 0x6CDBFD72u);
}

TEST(SpoolLines, LinesThatAreNotWholeOrRightAreDropped) {
  SpoolRequest r;
  r.id = "7-1-1";
  r.own_zone = 2;
  r.address = {2, 250, 9, 0};
  r.file_name = "A.ZIP";
  r.outbound = "/out";
  const std::string good = spool_request_line(r);
  const struct {
    const char* label;
    std::string bytes;
    size_t entries;
    size_t dropped;
  } cases[] = {
      {"whole", good, 1, 0},
      {"no line end", good.substr(0, good.size() - 1), 0, 1},
      {"CRC off", "R" + good.substr(1, good.size() - 3) + "0\n", 0, 1},
      {"empty line", "\n" + good, 1, 1},
      {"D for nothing", spool_written_line(5) + good, 1, 1},
      {"K for nothing", good + spool_left_line(3), 1, 1},
      {"W before its R", spool_writing_line(int64_t(good.size()), {}) + good, 1, 1},
      {"unknown kind", "X 1 " "00000000\n", 0, 1},
      {"CR LF", good.substr(0, good.size() - 1) + "\r\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SpoolImage image = parse_bso_spool(c.bytes);
    EXPECT_EQ(image.entries.size(), c.entries);
    EXPECT_EQ(image.dropped.size(), c.dropped);
  }
  // Fields the writer never makes, each closed with a right CRC.
  auto closed = [](const std::string& body) {
    char crc[16];
    uint32_t value = 0xFFFFFFFFu;
    for (unsigned char byte : body) {
      value ^= byte;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
    }
    std::snprintf(crc, sizeof crc, " %08x\n", unsigned(~value));
    return body + crc;
  };
  ASSERT_EQ(parse_bso_spool(closed("R 1-2-3 0 2 2:250/9 N A.ZIP /out")).entries.size(), 1u);
  for (const char* body : {"R 1-2-3 0 2 2:250/9.0 N A.ZIP /out",
                           "R 1-2-3 0 0 2:250/9 N A.ZIP /out",
                           "R 1-2-3 0 2 2:250/9 X A.ZIP /out",
                           "R 1-2-3 0 2 2:250/9 N A\x01.ZIP /out",
                           "R 1-2-3 -1 2 2:250/9 N A.ZIP /out", "R 1-2-3 -0 2 2:250/9 N A.ZIP /out",
                           "R 1-2-3 +1 2 2:250/9 N A.ZIP /out", "R 1-2-3 00 2 2:250/9 N A.ZIP /out",
                           "R 1-2-3 0 2 2:250/9 N A.ZIP", "R 1-2-3 0 2 250/9 N A.ZIP /out",
                           "R 1-2-3 0 2 2:250/9 N A.ZIP /o\tut", "R 0 2 2:250/9 N A.ZIP /out",
                           "R 1_2 0 2 2:250/9 N A.ZIP /out"}) {
    EXPECT_EQ(parse_bso_spool(closed(body)).entries.size(), 0u) << body;
  }
}

// ------------------------------------------------ keeping and writing

TEST_F(SpoolTest, KeptRequestsAreWrittenOnceAndTheJournalGoes) {
  keep(kept("2:250/9", "A.ZIP"));
  keep(kept("2:250/9.5", "B.ZIP", true));
  keep(kept("1:100/2", "C.ZIP"));
  SpoolFlush result = flush();
  EXPECT_EQ(result.written, 3);
  EXPECT_EQ(result.waiting, 0);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\n");
  EXPECT_EQ(read_whole_file(root_ / kNodes[1].request), "B.ZIP\r\n");
  EXPECT_EQ(read_whole_file(root_ / kNodes[2].request), "C.ZIP\r\n");
  EXPECT_TRUE(fs::exists(root_ / "out/00fa0009.clo"));
  EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.pnt/00000005.clo")) << "hold: no flow file";
  EXPECT_FALSE(fs::exists(spool()));
  EXPECT_EQ(count_reports(reported_, "written from BSOQUEUE.DAT at "), 3);
  EXPECT_EQ(count_reports(reported_, "BSO request B.ZIP to 2:250/9.5 written"), 1);
  EXPECT_EQ(count_reports(reported_, "(deferred "), 3);
  reported_.clear();
  EXPECT_EQ(flush().written, 0);
  EXPECT_TRUE(reported_.empty());
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\n");
}

TEST_F(SpoolTest, ABusyNodeKeepsItsRequestsTheOthersGo) {
  keep(kept("2:250/9", "A.ZIP"));
  keep(kept("1:100/2", "C.ZIP"));
  keep(kept("2:250/9", "B.ZIP"));
  write_whole_file(root_ / "out/00fa0009.bsy", "");
  SpoolFlush result = flush();
  EXPECT_EQ(result.written, 1);
  EXPECT_EQ(result.waiting, 2);
  EXPECT_EQ(read_whole_file(root_ / kNodes[2].request), "C.ZIP\r\n");
  EXPECT_FALSE(fs::exists(root_ / kNodes[0].request));
  ASSERT_TRUE(fs::exists(spool()));
  EXPECT_EQ(parse_bso_spool(read_whole_file(spool())).entries.size(), 2u);
  const std::string before = read_whole_file(spool());
  EXPECT_EQ(flush().written, 0);
  EXPECT_EQ(read_whole_file(spool()), before) << "nothing to change: left as it was";
  fs::remove(root_ / "out/00fa0009.bsy");
  EXPECT_EQ(flush().written, 2);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\nB.ZIP\r\n");
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(SpoolTest, AMissingOutboundKeepsTheRequestUntilItIsThere) {
  fs::remove_all(root_ / "out");
  keep(kept("2:250/9", "A.ZIP"));
  EXPECT_EQ(flush().waiting, 1);
  EXPECT_FALSE(fs::exists(root_ / "out"));
  fs::create_directory(root_ / "out");
  EXPECT_EQ(flush().written, 1);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\n");
}

TEST_F(SpoolTest, AFreshRequestIsLeftToTheProgramThatKeptItUntilItLetsGo) {
  SpoolRequest fresh = kept("2:250/9", "FRESH.ZIP");
  fresh.deferred_at = int64_t(std::time(nullptr));
  keep(fresh);
  keep(kept("2:250/9", "OLD.ZIP"));  // kept long ago: its program is gone
  EXPECT_EQ(flush().written, 1);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "OLD.ZIP\r\n");
  // Its program could not write it and says so: now anyone writes it.
  SpoolImage image = parse_bso_spool(read_whole_file(spool()));
  ASSERT_EQ(image.entries.size(), 1u);
  write_whole_file(spool(), read_whole_file(spool()) + spool_left_line(image.entries[0].offset));
  reported_.clear();
  EXPECT_EQ(flush().written, 1);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "OLD.ZIP\r\nFRESH.ZIP\r\n");
  EXPECT_EQ(count_reports(reported_, "BSO request FRESH.ZIP to 2:250/9 written from"), 1);
}

TEST_F(SpoolTest, ARequestItsProgramLeavesKeepsThatMarkWhenTheJournalIsMadeAnew) {
  PathsRecord paths;
  paths.own_address = "2:250/1";
  setenv("FREQ_BSO_OUTBOUND", (root_ / "out").c_str(), 1);
  write_whole_file(root_ / "out/00fa0009.bsy", "");
  int wait_left = 0;
  EXPECT_EQ(send_configured_bso_request(paths, "A.ZIP", "2:250/9", false, true, &wait_left,
                                        report_, spool()),
            BsoSendOutcome::kDeferred);
  keep(kept("1:100/2", "B.ZIP"));  // written by the next flush: the journal is made anew
  EXPECT_EQ(flush().written, 1);
  SpoolImage image = parse_bso_spool(read_whole_file(spool()));
  ASSERT_EQ(image.entries.size(), 1u);
  EXPECT_TRUE(image.entries[0].left_by_owner);
  fs::remove(root_ / "out/00fa0009.bsy");
  EXPECT_EQ(flush().written, 1) << "left by its program: written by the next";
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\n");
  unsetenv("FREQ_BSO_OUTBOUND");
}

// ------------------------------------------------- cut and damaged journals

TEST_F(SpoolTest, AJournalCutAtEveryByteKeepsItsWholeEntries) {
  for (const Node& node : kNodes) {
    keep(kept(node.address, std::string("F") + node.address[6] + ".ZIP"));
  }
  const std::string whole = read_whole_file(spool());
  std::vector<size_t> line_ends;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == '\n') line_ends.push_back(i + 1);
  }
  ASSERT_EQ(line_ends.size(), 3u);
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    reset_outbound();
    reported_.clear();
    write_whole_file(spool(), whole.substr(0, cut));
    flush();
    size_t whole_entries = 0;
    while (whole_entries < 3 && line_ends[whole_entries] <= cut) ++whole_entries;
    for (size_t i = 0; i < 3; ++i) {
      std::multiset<std::string> lines = lines_of(kNodes[i].request);
      EXPECT_EQ(lines.size(), i < whole_entries ? 1u : 0u) << kNodes[i].address;
    }
    bool torn = cut != 0 && std::find(line_ends.begin(), line_ends.end(), cut) == line_ends.end();
    EXPECT_EQ(count_reports(reported_, "a torn or damaged entry at byte"), torn ? 1 : 0);
    EXPECT_FALSE(fs::exists(spool()));
  }
}

TEST_F(SpoolTest, ADamagedEntryIsDroppedTheOthersAreWrittenOnce) {
  for (const Node& node : kNodes) keep(kept(node.address, "X.ZIP"));
  const std::string whole = read_whole_file(spool());
  const size_t second = whole.find('\n') + 1, third = whole.find('\n', second) + 1;
  for (size_t at = second; at < third; ++at) {
    SCOPED_TRACE(at);
    reset_outbound();
    reported_.clear();
    std::string damaged = whole;
    damaged[at] = damaged[at] == '\n' ? 'x' : char(damaged[at] ^ 0x20);
    write_whole_file(spool(), damaged);
    flush();
    EXPECT_EQ(lines_of(kNodes[0].request).size(), 1u);
    EXPECT_EQ(lines_of(kNodes[1].request).size(), 0u);
    // A damaged line end glues the second entry to the third: both go.
    EXPECT_EQ(lines_of(kNodes[2].request).size(), at == third - 1 ? 0u : 1u);
    EXPECT_EQ(count_reports(reported_, "a torn or damaged entry at byte " +
                                           std::to_string(second)), 1);
  }
}

TEST_F(SpoolTest, ATornLastLineIsCutAwayBeforeTheNextRequestIsKept) {
  keep(kept("2:250/9", "A.ZIP"));
  keep(kept("1:100/2", "B.ZIP"));
  std::string bytes = read_whole_file(spool());
  write_whole_file(spool(), bytes.substr(0, bytes.size() - 5));
  keep(kept("2:250/9.5", "C.ZIP"));
  EXPECT_EQ(count_reports(reported_, "a torn or damaged entry at byte"), 1);
  SpoolImage image = parse_bso_spool(read_whole_file(spool()));
  EXPECT_TRUE(image.dropped.empty());
  ASSERT_EQ(image.entries.size(), 2u);
  EXPECT_EQ(image.entries[1].request.file_name, "C.ZIP");
}

// ------------------------------------------------------ killed writers

// A write of the first kept request, made in a child that is killed at
// `step` (0: just before the line goes in, 1: just after); the W line it
// would have put into the journal is written as the journal would hold it.
void killed_write(const SpoolRequest& request, int step, const std::string& spool) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string address = bso_address_text(request.address);
    BsoRequest write;
    write.outbound = request.outbound;
    write.own_zone = request.own_zone;
    write.address = address;
    write.file_name = request.file_name;
    write.hold = false;
    BsoWriteSteps steps;
    steps.before_append = [&](const BsoLockedNode& locked) {
      write_whole_file(spool, read_whole_file(spool) + spool_writing_line(0, locked));
      if (step == 0) kill(getpid(), SIGKILL);
      return true;
    };
    steps.after_append = [&] { kill(getpid(), SIGKILL); };
    write_bso_request(write, BsoTiming(), steps);
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(SpoolTest, AWriterKilledAtAnyStepLeavesTheLineWrittenOnce) {
  const struct {
    const char* label;
    int step;
    bool lock_removed_by_someone;  // the mailer's stale-lock rule, or the sysop
    const char* old_lines;
    size_t lines;  // in the request file afterwards
  } cases[] = {
      {"killed before the line, lock left", 0, false, "", 1},
      {"killed after the line, lock left", 1, false, "", 1},
      {"killed before the line, lock removed", 0, true, "", 1},
      {"killed after the line, lock removed", 1, true, "", 1},
      {"before the line, lines before", 0, false, "OLD.ZIP\r\n", 2},
      {"after the line, lines before", 1, false, "OLD.ZIP\r\n", 2},
      {"after the line, lock removed, lines before", 1, true, "OLD\r\nOLDER", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset_outbound();
    fs::remove(spool());
    reported_.clear();
    if (*c.old_lines) write_whole_file(root_ / kNodes[0].request, c.old_lines);
    keep(kept("2:250/9", "NEW.ZIP"));
    killed_write(kept("2:250/9", "NEW.ZIP"), c.step, spool());
    ASSERT_TRUE(fs::exists(root_ / "out/00fa0009.bsy"));
    if (c.lock_removed_by_someone) fs::remove(root_ / "out/00fa0009.bsy");
    SpoolFlush result = flush();
    EXPECT_EQ(result.written, 1);
    std::multiset<std::string> lines = lines_of(kNodes[0].request);
    EXPECT_EQ(lines.count("NEW.ZIP"), 1u);
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_FALSE(fs::exists(root_ / "out/00fa0009.bsy"));
    EXPECT_FALSE(fs::exists(spool()));
  }
}

// Processes flushing one journal killed at random instants, then the
// leftovers: every request written exactly once. Each round keeps new
// requests when the journal has gone; the span the kill is drawn from
// follows how long a flush takes here, so kills land inside flushes.
TEST_F(SpoolTest, FlushesKilledAtRandomInstantsWriteEachRequestOnce) {
  constexpr int kRounds = 80, kEachRound = 40;
  const char* addresses[] = {"2:250/9", "2:250/10", "2:250/9.5", "1:100/2", "2:251/3"};
  std::mt19937 random(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  int kept_count = 0, killed_inside = 0;
  int64_t span_us = 4000;
  for (int round = 0; round < kRounds; ++round) {
    if (!fs::exists(spool())) {
      for (int i = 0; i < kEachRound; ++i, ++kept_count) {
        keep(kept(addresses[kept_count % 5], "K" + std::to_string(kept_count) + ".ZIP",
                  kept_count % 3 == 0));
      }
    }
    const std::string before = read_whole_file(spool());
    pid_t pid = fork();
    if (pid == 0) {
      flush_bso_spool([](const std::string&) {}, spool());
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const bool finished = WIFEXITED(status);
    const bool untouched = fs::exists(spool()) && read_whole_file(spool()) == before;
    if (finished) {
      span_us = std::max<int64_t>(200, span_us / 2);
    } else if (untouched) {
      span_us = std::min<int64_t>(200000, span_us * 2);
    } else {
      ++killed_inside;
    }
    // Now and then the locks killed writers left are removed, as the
    // mailer's stale rule would; otherwise the next flush finds them.
    if (round % 2 == 1) {
      for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        if (entry.path().extension() == ".bsy") fs::remove(entry.path());
      }
    }
  }
  std::printf("%d of %d flushes killed inside their work\n", killed_inside, kRounds);
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (entry.path().extension() == ".bsy") fs::remove(entry.path());
  }
  flush();
  EXPECT_FALSE(fs::exists(spool()));
  std::multiset<std::string> all;
  for (const char* request : {"out/00fa0009.req", "out/00fa000a.req",
                              "out/00fa0009.pnt/00000005.req", "out.001/00640002.req",
                              "out/00fb0003.req"}) {
    std::multiset<std::string> lines = lines_of(request);
    all.insert(lines.begin(), lines.end());
  }
  EXPECT_EQ(all.size(), size_t(kept_count));
  for (int i = 0; i < kept_count; ++i) {
    EXPECT_EQ(all.count("K" + std::to_string(i) + ".ZIP"), 1u) << i;
  }
}

// Several programs keeping and flushing at once, with the node now and
// then held by the "mailer": nothing lost, nothing twice.
TEST_F(SpoolTest, ProgramsKeepingAndWritingAtOnceLoseNothing) {
  constexpr int kWriters = 6, kEach = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      std::string error;
      for (int i = 0; i < kEach; ++i) {
        SpoolRequest request = kept(i % 2 ? "2:250/9" : "1:100/2",
                                    "W" + std::to_string(w) + "_" + std::to_string(i) + ".ZIP");
        if (!defer_bso_request(request, &error, [](const std::string&) {}, spool())) _exit(1);
        flush_bso_spool([](const std::string&) {}, spool());
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  const std::string lock = (root_ / "out/00fa0009.bsy").string();
  for (int i = 0; i < 40; ++i) {  // the mailer's sessions with the node
    int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (fd >= 0) {
      close(fd);
      unlink(lock.c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  flush();
  EXPECT_FALSE(fs::exists(spool()));
  std::multiset<std::string> all = lines_of("out/00fa0009.req");
  std::multiset<std::string> other = lines_of("out.001/00640002.req");
  all.insert(other.begin(), other.end());
  EXPECT_EQ(all.size(), size_t(kWriters * kEach));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), size_t(kWriters * kEach));
}

// ------------------------------------------------------- the door's hook

TEST_F(SpoolTest, TheDoorsWaitIsSharedByTheRequestsOfOneGeneration) {
  PathsRecord paths;
  paths.own_address = "2:250/1";
  setenv("FREQ_BSO_OUTBOUND", (root_ / "out").c_str(), 1);
  write_whole_file(root_ / "out/00fa0009.bsy", "");
  // The first request waits the whole budget; the others find it spent
  // and are kept at once (waiting per request would take 3 x 1000 ms).
  int wait_left = 1000;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send_configured_bso_request(paths, "A.ZIP", "2:250/9", false, true, &wait_left,
                                        report_, spool()),
            BsoSendOutcome::kDeferred);
  auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_left, 0);
  // The wait is counted on the OS layer's millisecond clock: a whole
  // budget of 1000 ms can end just under a millisecond short of it here.
  EXPECT_GE(first - start, std::chrono::milliseconds(999));
  for (const char* name : {"B.ZIP", "C.ZIP"}) {
    EXPECT_EQ(send_configured_bso_request(paths, name, "2:250/9", false, true, &wait_left,
                                          report_, spool()),
              BsoSendOutcome::kDeferred);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(1000))
      << "waited per request, not per generation";
  EXPECT_EQ(count_reports(reported_, "deferred to BSOQUEUE.DAT: node kept busy by the mailer"), 3);
  EXPECT_EQ(send_configured_bso_request(paths, "D.ZIP", "2:250/10", true, true, &wait_left,
                                        report_, spool()),
            BsoSendOutcome::kWritten) << "a free node needs no wait";
  EXPECT_EQ(send_configured_bso_request(paths, "E.ZIP", "2:99999/1", true, false, &wait_left,
                                        report_, spool()),
            BsoSendOutcome::kRefused);
  EXPECT_EQ(count_reports(reported_, "BSO request E.ZIP to 2:99999/1: address not usable in a "
                                     "BSO outbound, no request was made"), 1);
  fs::remove(root_ / "out/00fa0009.bsy");
  EXPECT_EQ(flush().written, 3);
  EXPECT_EQ(read_whole_file(root_ / kNodes[0].request), "A.ZIP\r\nB.ZIP\r\nC.ZIP\r\n");
  unsetenv("FREQ_BSO_OUTBOUND");
}

TEST_F(SpoolTest, ARequestThatCanBeNeitherWrittenNorKeptIsReportedLost) {
  PathsRecord paths;
  paths.own_address = "2:250/1";
  setenv("FREQ_BSO_OUTBOUND", (root_ / "missing").c_str(), 1);
  fs::create_directory(root_ / "BSOQUEUE.DAT");  // the journal cannot be made
  int wait_left = 0;
  EXPECT_EQ(send_configured_bso_request(paths, "A.ZIP", "2:250/9", false, true, &wait_left,
                                        report_, spool()),
            BsoSendOutcome::kLost);
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].rfind("BSO request A.ZIP to 2:250/9 not kept: outbound missing or not "
                               "writable, and BSOQUEUE.DAT cannot be written (", 0), 0u)
      << reported_[0];
  EXPECT_NE(reported_[0].find("), the request stands as netmail alone"), std::string::npos);
  unsetenv("FREQ_BSO_OUTBOUND");
}

}  // namespace
