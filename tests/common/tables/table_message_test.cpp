// The engine's message on the local console, as the programs show it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/table_message.h"
#include "platform/xbase/xbase_error.h"

namespace {

// Runs show_table_message in a child with stdin `stdin_path`; returns what
// it wrote to stderr, or "HUNG" when it did not end within 3 seconds.
std::string message_of_child(const char* stdin_path) {
  int out[2];
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(stdin_path, O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 2);
    show_table_message(xbase::kErrIndexFile, "FILES.CDX");
    _exit(0);
  }
  close(out[1]);
  std::string text;
  for (int i = 0; i < 30; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      char buf[512];
      ssize_t n;
      while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
      close(out[0]);
      return text;
    }
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return "HUNG";
}

// With a terminal on standard input the message waits for one key.
TEST(TableMessage, ErrorMessageWaitsForAKeyOnATerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(slave.c_str(), O_RDWR);
    dup2(in, 0);
    dup2(out[1], 2);
    show_table_message(xbase::kErrIndexFile, "FILES.CDX");
    _exit(0);
  }
  close(out[1]);
  usleep(300000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "did not wait for a key";
  ASSERT_EQ(write(master, "x", 1), 1);
  for (int i = 0; i < 30 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "a key did not end the wait";
  }
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  close(master);
  EXPECT_EQ(text, "\r\n\r\nError Number -70\r\nIndex File Damaged: FILES.CDX\r\nPress a key ...\r\n");
}

TEST(TableMessage, ErrorMessageGoesOnWithoutATerminal) {
  EXPECT_EQ(message_of_child("/dev/null"),
            "\r\n\r\nError Number -70\r\nIndex File Damaged: FILES.CDX\r\nPress a key ...\r\n");
}

}  // namespace
