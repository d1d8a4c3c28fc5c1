// Several processes writing notices into one base at the same moment: each
// message stored once, numbers, index and counters consistent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/jam/jam_format.h"
#include "tests/platform/jam/jam_test_support.h"

namespace {

using jam_test::ScratchDir;
using jam_test::StoredMessage;

// Lock retries 10 ms apart: short, yet far longer than one message's time
// under the lock.
constexpr const char* kShortLockWaits = "0.01";

struct Writer {
  pid_t pid;
  int output_fd;
};

// Starts the notice tool in a process of its own (so it reads its own pause
// factor) once `start_fd` closes; it writes `count` notices with subjects
// "<tag>.1" ... into `base`.
Writer start_writer(const std::string& base, const std::string& tag, int count, int start_fd,
                    int start_write_fd, const char* wait_scale = kShortLockWaits) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(start_write_fd);
    char byte;
    (void)!read(start_fd, &byte, 1);  // returns when the parent closes its end
    dup2(out[1], 1);
    setenv("FREQ_WAIT_SCALE", wait_scale, 1);
    const std::string recipient = "Caller " + tag;
    const std::string count_text = std::to_string(count);
    execl(JAM_NOTICE_TOOL, JAM_NOTICE_TOOL, base.c_str(), recipient.c_str(), tag.c_str(),
          count_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  return {pid, out[0]};
}

std::string finish_writer(const Writer& writer) {
  std::string output;
  char buffer[512];
  for (ssize_t n; (n = read(writer.output_fd, buffer, sizeof buffer)) > 0;)
    output.append(buffer, size_t(n));
  close(writer.output_fd);
  int status = 0;
  waitpid(writer.pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "<tool failed>";
  return output;
}

// Runs writers "A", "B", ... at once and checks the base they leave.
void run_writers(const std::string& base, int writers, int count_each) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<Writer> running;
  for (int w = 0; w < writers; ++w)
    running.push_back(start_writer(base, std::string(1, char('A' + w)), count_each, start[0],
                                   start[1]));
  close(start[0]);
  close(start[1]);  // all of them go
  for (const Writer& writer : running) EXPECT_EQ(finish_writer(writer), "");

  jam::BaseHeader header;
  std::vector<StoredMessage> messages;
  std::string problem;
  ASSERT_TRUE(jam_test::read_whole_base(base, &header, &messages, &problem)) << problem;
  const size_t total = size_t(writers) * size_t(count_each);
  ASSERT_EQ(messages.size(), total);
  EXPECT_EQ(header.active_msgs, total);
  EXPECT_EQ(header.mod_counter, total);
  std::map<std::string, int> seen;
  uint32_t next_text = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const StoredMessage& m = messages[i];
    EXPECT_EQ(m.header.msg_num, i + 1);
    EXPECT_EQ(m.header.txt_offset, next_text);
    next_text += m.header.txt_len;
    EXPECT_EQ(m.index.user_crc, jam::name_crc(m.subfield(jam::kReceiverName)));
    ++seen[m.subfield(jam::kSubject)];
  }
  EXPECT_EQ(seen.size(), total);
  for (const auto& [subject, times] : seen) EXPECT_EQ(times, 1) << subject;
}

TEST(JamConcurrency, TwoProcessesAddNoticesToOneBase) {
  ScratchDir dir;
  run_writers(dir.file("freq"), 2, 200);
}

// Both find no base and create it at the same moment: one base results,
// holding both messages, and no creation file is left behind.
TEST(JamConcurrency, TwoProcessesCreateTheSameBase) {
  for (int round = 0; round < 30; ++round) {
    ScratchDir dir;
    run_writers(dir.file("freq"), 2, 2);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    EXPECT_EQ(entries, 4u) << "round " << round;
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// The lock is tried again for a while: a base locked by another program for
// less than that still gets the notice.
TEST(JamConcurrency, LockReleasedDuringTheRetriesIsHad) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  close(start[1]);
  finish_writer(start_writer(base, "A", 1, start[0], start[1]));
  dos::File holder;
  ASSERT_TRUE(dos::open_file(base + ".jhr", dos::OpenMode::kReadWrite, dos::Share::kDenyNone,
                             &holder));
  ASSERT_TRUE(dos::try_lock(holder, 0, 1, dos::LockKind::kExclusive));
  // Retries 50 ms apart (500 ms in all); the lock goes after 100 ms.
  const Writer writer = start_writer(base, "B", 1, start[0], start[1], "0.05");
  usleep(100 * 1000);
  dos::close_file(&holder);
  EXPECT_EQ(finish_writer(writer), "");
  close(start[0]);
  EXPECT_EQ(jam_test::get32(jam_test::read_bytes(base + ".jhr"), 12), 2u);  // ActiveMsgs
}

}  // namespace
