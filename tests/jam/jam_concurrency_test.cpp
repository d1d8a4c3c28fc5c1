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

#include "import/notify_jam.h"
#include "tests/jam/jam_test_support.h"

namespace {

using jam_test::ScratchDir;
using jam_test::StoredMessage;

struct Writer {
  pid_t pid;
  int output_fd;
};

// Starts a process that waits for `start_fd` to close, then writes `count`
// notices with subjects "<tag>-<n>" into `base`.
Writer start_writer(const std::string& base, const std::string& tag, int count, int start_fd,
                    int start_write_fd) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(start_write_fd);
    char byte;
    (void)!read(start_fd, &byte, 1);  // returns when the parent closes its end
    dup2(out[1], 1);
    for (int i = 0; i < count; ++i)
      notify_jam(base, "Caller " + tag, tag + "-" + std::to_string(i));
    std::fflush(stdout);
    _exit(0);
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

void use_short_lock_waits() {
  // Lock retries 10 ms apart: short, yet far longer than one message's
  // time under the lock.
  setenv("FREQ_WAIT_SCALE", "0.01", 1);
}

TEST(JamConcurrency, TwoProcessesAddNoticesToOneBase) {
  use_short_lock_waits();
  ScratchDir dir;
  run_writers(dir.file("freq"), 2, 200);
}

// Both find no base and create it at the same moment: one base results,
// holding both messages, and no creation file is left behind.
TEST(JamConcurrency, TwoProcessesCreateTheSameBase) {
  use_short_lock_waits();
  for (int round = 0; round < 30; ++round) {
    ScratchDir dir;
    run_writers(dir.file("freq"), 2, 1);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    EXPECT_EQ(entries, 4u) << "round " << round;
    if (HasFailure()) break;
  }
}

}  // namespace
