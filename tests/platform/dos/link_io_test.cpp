// Descriptors of a caller's link: what a wait reports, what a handed-over
// socket turns out to be, and the modes put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/link_io.h"

namespace {

// Closes what a test opened, whatever it asserts.
struct Descriptors {
  int fds[2] = {-1, -1};
  ~Descriptors() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void close_end(int i) {
    close(fds[i]);
    fds[i] = -1;
  }
};

TEST(WaitDescriptors, ReportsWhatEachDescriptorShows) {
  Descriptors quiet, ready, deaf;
  ASSERT_EQ(pipe(quiet.fds), 0);
  ASSERT_EQ(pipe(ready.fds), 0);
  ASSERT_EQ(pipe(deaf.fds), 0);
  ASSERT_EQ(write(ready.fds[1], "k", 1), 1);
  deaf.close_end(0);  // nobody reads the output side any more
  int closed = dup(quiet.fds[0]);
  ASSERT_GE(closed, 0);
  close(closed);
  dos::DescriptorWait waits[] = {
      {quiet.fds[0], dos::kReadable, 0xFF},
      {ready.fds[0], dos::kReadable, 0},
      {deaf.fds[1], 0, 0},
      {closed, dos::kReadable, 0},
  };
  EXPECT_EQ(dos::wait_descriptors(waits, 4, 1000), 3);
  EXPECT_EQ(waits[0].happened, 0);  // cleared: nothing came
  EXPECT_EQ(waits[1].happened, dos::kReadable);
  EXPECT_NE(waits[2].happened & dos::kError, 0);
  EXPECT_EQ(waits[3].happened, dos::kInvalid);
}

TEST(WaitDescriptors, TimesOutWithNothingToReport) {
  Descriptors quiet;
  ASSERT_EQ(pipe(quiet.fds), 0);
  dos::DescriptorWait wait = {quiet.fds[0], dos::kReadable, 0xFF};
  EXPECT_EQ(dos::wait_descriptors(&wait, 1, 0), 0);
  EXPECT_EQ(wait.happened, 0);
  EXPECT_EQ(dos::wait_descriptors(nullptr, 0, 0), 0);  // a sleep of nothing
}

TEST(CheckConnectedSocket, TellsEveryKindOfHandle) {
  int error = 0;
  Descriptors pair, closed_pair, pipe_ends;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair.fds), 0);
  EXPECT_EQ(dos::check_connected_socket(pair.fds[0], &error), dos::SocketCheck::kConnected);
  ASSERT_EQ(write(pair.fds[1], "x", 1), 1);  // waiting input is not taken
  EXPECT_EQ(dos::check_connected_socket(pair.fds[0], &error), dos::SocketCheck::kConnected);
  char byte = 0;
  EXPECT_EQ(read(pair.fds[0], &byte, 1), 1);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, closed_pair.fds), 0);
  closed_pair.close_end(1);
  EXPECT_EQ(dos::check_connected_socket(closed_pair.fds[0], &error),
            dos::SocketCheck::kClosedByPeer);

  ASSERT_EQ(pipe(pipe_ends.fds), 0);
  EXPECT_EQ(dos::check_connected_socket(pipe_ends.fds[0], &error),
            dos::SocketCheck::kNotSocket);

  Descriptors unconnected, listening;
  unconnected.fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(unconnected.fds[0], 0);
  EXPECT_EQ(dos::check_connected_socket(unconnected.fds[0], &error),
            dos::SocketCheck::kNoPeer);
  EXPECT_EQ(error, ENOTCONN);

  listening.fds[0] = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listening.fds[0], 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening.fds[0], reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(listening.fds[0], 1), 0);
  EXPECT_EQ(dos::check_connected_socket(listening.fds[0], &error),
            dos::SocketCheck::kListening);
}

TEST(LinkModes, NonBlockingFlagsArePutBack) {
  Descriptors ends;
  ASSERT_EQ(pipe(ends.fds), 0);
  int before = fcntl(ends.fds[0], F_GETFL);
  dos::make_nonblocking(ends.fds[0]);
  EXPECT_NE(fcntl(ends.fds[0], F_GETFL) & O_NONBLOCK, 0);
  char byte;
  EXPECT_EQ(dos::read_descriptor(ends.fds[0], &byte, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  dos::restore_terminals();
  EXPECT_EQ(fcntl(ends.fds[0], F_GETFL), before);
}

TEST(LinkModes, DescriptorOpenTellsOpenFromClosed) {
  Descriptors ends;
  ASSERT_EQ(pipe(ends.fds), 0);
  EXPECT_TRUE(dos::descriptor_open(ends.fds[1]));
  int gone = ends.fds[1];
  ends.close_end(1);
  EXPECT_FALSE(dos::descriptor_open(gone));
  EXPECT_FALSE(dos::descriptor_open(-1));
}

}  // namespace
