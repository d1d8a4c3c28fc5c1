// Shared opening, byte-range locks across processes and within one, free
// space, process number and pauses.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"
#include "tests/platform/dos/scratch.h"
#include "tests/support/sparse_file.h"

namespace {

class LockTest : public DosScratchTest {
 protected:
  void SetUp() override {
    DosScratchTest::SetUp();
    touch("SHARED.DAT", std::string(100, 'x'));
  }
  static dos::File open_shared() {
    dos::File file;
    EXPECT_TRUE(dos::open_file("shared.dat", dos::OpenMode::kReadWrite,
                               dos::Share::kDenyNone, &file));
    return file;
  }
};

// Runs `body` in a child process; its return value is the exit status.
template <typename Body>
int in_child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(LockTest, LockHeldHereStopsAnotherProcess) {
  dos::File mine = open_shared();
  ASSERT_TRUE(dos::try_lock(mine, 10, 10, dos::LockKind::kExclusive));
  int status = in_child([] {
    dos::File other;
    if (!dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite, dos::Share::kDenyNone,
                        &other)) {
      return 1;
    }
    errno = 0;
    if (dos::try_lock(other, 15, 1, dos::LockKind::kShared)) return 2;
    if (errno != EAGAIN) return 3;
    if (!dos::try_lock(other, 20, 5, dos::LockKind::kExclusive)) return 4;  // free range
    return 0;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(dos::unlock(mine, 10, 10));
  EXPECT_EQ(in_child([] {
              dos::File other;
              dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite,
                             dos::Share::kDenyNone, &other);
              return dos::try_lock(other, 10, 10, dos::LockKind::kExclusive) ? 0 : 1;
            }),
            0);
  dos::close_file(&mine);
}

TEST_F(LockTest, LockIsReleasedWhenItsHolderDies) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    dos::File file;
    bool ok = dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite,
                             dos::Share::kDenyNone, &file) &&
              dos::try_lock(file, 0, 50, dos::LockKind::kExclusive);
    char c = ok ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');

  dos::File mine = open_shared();
  EXPECT_FALSE(dos::try_lock(mine, 40, 20, dos::LockKind::kShared));
  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(dos::try_lock(mine, 0, 50, dos::LockKind::kExclusive));
  dos::close_file(&mine);
}

TEST_F(LockTest, TwoOpensInOneProcessExcludeEachOther) {
  dos::File first = open_shared();
  dos::File second = open_shared();
  ASSERT_TRUE(dos::try_lock(first, 0, 10, dos::LockKind::kExclusive));
  errno = 0;
  EXPECT_FALSE(dos::try_lock(second, 5, 10, dos::LockKind::kExclusive));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(dos::try_lock(second, 0, 1, dos::LockKind::kShared));
  EXPECT_TRUE(dos::try_lock(second, 10, 10, dos::LockKind::kExclusive));
  // Shared locks go together.
  EXPECT_TRUE(dos::try_lock(first, 50, 10, dos::LockKind::kShared));
  EXPECT_TRUE(dos::try_lock(second, 50, 10, dos::LockKind::kShared));
  // Closing an open releases its locks, and only those.
  dos::close_file(&first);
  EXPECT_TRUE(dos::try_lock(second, 0, 10, dos::LockKind::kExclusive));
  dos::File third = open_shared();
  EXPECT_FALSE(dos::try_lock(third, 10, 1, dos::LockKind::kShared));
  dos::close_file(&third);
  dos::close_file(&second);
}

// Another process is refused the range [offset, offset + length) of file
// `name`.
bool refused_elsewhere(int64_t offset, int64_t length, const char* name = "SHARED.DAT") {
  return in_child([offset, length, name] {
           dos::File other;
           if (!dos::open_file(name, dos::OpenMode::kReadWrite,
                               dos::Share::kDenyNone, &other)) {
             return 2;
           }
           return dos::try_lock(other, offset, length, dos::LockKind::kExclusive) ? 1 : 0;
         }) == 0;
}

// What one open of a file holds stays held, seen from other processes,
// whatever other opens of the file in this process do: take and give back
// the same bytes, or close.
TEST_F(LockTest, LocksOfOneOpenOutliveWhatOtherOpensDo) {
  dos::File holder = open_shared();
  ASSERT_TRUE(dos::try_lock(holder, 0, 10, dos::LockKind::kExclusive));
  ASSERT_TRUE(dos::try_lock(holder, 50, 10, dos::LockKind::kShared));
  dos::File plain = open_shared();
  EXPECT_TRUE(dos::try_lock(plain, 55, 10, dos::LockKind::kShared));
  EXPECT_TRUE(dos::unlock(plain, 0, 100));  // holds 55-64 only: 0-9 and 50-59 stay
  dos::close_file(&plain);
  EXPECT_TRUE(refused_elsewhere(0, 10));
  EXPECT_TRUE(refused_elsewhere(50, 10));
  EXPECT_FALSE(refused_elsewhere(60, 5));
  // A lock to the end of the file (length 0) and one given back in part.
  ASSERT_TRUE(dos::try_lock(holder, 200, 0, dos::LockKind::kExclusive));
  ASSERT_TRUE(dos::unlock(holder, 300, 10));
  EXPECT_TRUE(refused_elsewhere(1 << 30, 1));
  EXPECT_TRUE(refused_elsewhere(299, 1));
  EXPECT_FALSE(refused_elsewhere(300, 10));
  dos::close_file(&holder);
  EXPECT_FALSE(refused_elsewhere(0, 1 << 30));
}

// An exclusive open closed while another open of the file in this
// process holds a byte range lets other programs open the file at once.
TEST_F(LockTest, ClosedExclusiveOpenLetsOthersInWhileLocksStayHeld) {
  dos::File holder;
  ASSERT_TRUE(dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite, dos::Share::kNoFlock,
                             &holder));
  ASSERT_TRUE(dos::try_lock(holder, 0, 10, dos::LockKind::kExclusive));
  dos::File exclusive;
  ASSERT_TRUE(dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite, dos::Share::kExclusive,
                             &exclusive));
  dos::close_file(&exclusive);
  EXPECT_EQ(in_child([] {
              dos::File other;
              return dos::open_file("SHARED.DAT", dos::OpenMode::kRead, dos::Share::kDenyNone,
                                    &other) ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(refused_elsewhere(0, 10));
  dos::close_file(&holder);
  EXPECT_FALSE(refused_elsewhere(0, 10));
}

TEST_F(LockTest, ExclusiveOpenKeepsOthersOut) {
  dos::File exclusive;
  ASSERT_TRUE(dos::open_file("SHARED.DAT", dos::OpenMode::kReadWrite,
                             dos::Share::kExclusive, &exclusive));
  dos::File other;
  errno = 0;
  EXPECT_FALSE(dos::open_file("SHARED.DAT", dos::OpenMode::kRead, dos::Share::kDenyNone,
                              &other));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(other.is_open());
  dos::close_file(&exclusive);
  EXPECT_TRUE(dos::open_file("SHARED.DAT", dos::OpenMode::kRead, dos::Share::kDenyNone,
                             &other));
  dos::close_file(&other);
}

TEST_F(LockTest, PositionedReadsAndWrites) {
  dos::File file;
  ASSERT_TRUE(dos::open_file("NEW.DAT", dos::OpenMode::kCreateNew, dos::Share::kDenyNone,
                             &file));
  EXPECT_EQ(dos::write_at(file, "abc", 3, 10), 3);
  EXPECT_EQ(dos::file_size(file), 13);
  char buffer[8] = {};
  EXPECT_EQ(dos::read_at(file, buffer, sizeof buffer, 9), 4);  // short: end of file
  EXPECT_EQ(std::string(buffer, 4), std::string("\0abc", 4));
  dos::close_file(&file);
  errno = 0;
  EXPECT_FALSE(dos::open_file("new.dat", dos::OpenMode::kCreateNew, dos::Share::kDenyNone,
                              &file));
  EXPECT_EQ(errno, EEXIST);
}

class ReadFileTest : public DosScratchTest {};

TEST_F(ReadFileTest, OnlyRegularFilesOpenAndNothingWaits) {
  touch("TEXT.DOC", "text");
  std::filesystem::create_directory("SUB");
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);  // opening it for reading would wait
  dos::File file;
  ASSERT_TRUE(dos::open_file("text.doc", dos::OpenMode::kReadFile, dos::Share::kNoFlock,
                             &file));
  char bytes[8];
  EXPECT_EQ(dos::read_at(file, bytes, sizeof bytes, 0), 4);  // blocking reads again
  dos::close_file(&file);
  const struct {
    const char* name;
    int error;
  } kRefused[] = {{"SUB", EISDIR}, {"PIPE", ENODEV}, {"GONE.DOC", ENOENT}};
  for (const auto& c : kRefused) {
    errno = 0;
    EXPECT_FALSE(dos::open_file(c.name, dos::OpenMode::kReadFile, dos::Share::kNoFlock,
                                &file)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_FALSE(file.is_open()) << c.name;
  }
}

// Copies between two open files: whole, from an offset, past the end of
// the source (short count), across more than one buffer's worth.
TEST_F(LockTest, CopyBetweenFiles) {
  std::string source(3 << 20, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = char('a' + i % 23);
  touch("SOURCE.DAT", source);
  struct Case {
    size_t count;
    int64_t offset;
    ssize_t copied;
  };
  for (Case c : {Case{0, 0, 0}, Case{5, 0, 5}, Case{source.size(), 0, ssize_t(source.size())},
                 Case{100, int64_t(source.size()) - 40, 40}, Case{10, int64_t(source.size()), 0},
                 Case{(2 << 20) + 7, 12345, (2 << 20) + 7}}) {
    SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.offset));
    dos::File in, out;
    ASSERT_TRUE(dos::open_file("source.dat", dos::OpenMode::kRead, dos::Share::kDenyNone, &in));
    ASSERT_TRUE(dos::open_file("COPY.DAT", dos::OpenMode::kCreate, dos::Share::kDenyNone, &out));
    EXPECT_EQ(dos::copy_between(in, out, c.count, c.offset), c.copied);
    dos::start_writeback(out, c.offset, c.copied);
    EXPECT_TRUE(dos::sync_file(out));
    std::string copy(size_t(c.copied), '\0');
    EXPECT_EQ(dos::read_at(out, copy.data(), copy.size(), c.offset), c.copied);
    EXPECT_EQ(copy, source.substr(std::min(size_t(c.offset), source.size()), size_t(c.copied)));
    dos::close_file(&in);
    dos::close_file(&out);
  }
}

// A file over 4 GiB (sparse, a few marker blocks) written, sized, found,
// read and copied through the file layer: offsets and sizes are 64-bit on
// every target, and the copy keeps the holes.
TEST_F(LockTest, FilesOverFourGibibytes) {
  const int64_t size = sparse_file::large_size();
  const auto markers = sparse_file::large_markers();
  dos::File big;
  ASSERT_TRUE(dos::open_file("BIG.DAT", dos::OpenMode::kCreate, dos::Share::kDenyNone, &big));
  for (const auto& m : markers) {
    ASSERT_EQ(dos::write_at(big, m.bytes.data(), m.bytes.size(), m.at), ssize_t(m.bytes.size()))
        << m.bytes;
  }
  EXPECT_EQ(dos::file_size(big), size);
  for (const auto& m : markers) {
    std::string back(m.bytes.size(), '\0');
    EXPECT_EQ(dos::read_at(big, back.data(), back.size(), m.at), ssize_t(back.size()));
    EXPECT_EQ(back, m.bytes);
  }
  // Locks at offsets past 4 GiB are as good as any.
  EXPECT_TRUE(dos::try_lock(big, 5 * sparse_file::kGiB, 1, dos::LockKind::kExclusive));
  EXPECT_TRUE(refused_elsewhere(5 * sparse_file::kGiB, 1, "BIG.DAT"));
  EXPECT_TRUE(dos::unlock(big, 5 * sparse_file::kGiB, 1));

  dos::FindHandle handle;
  dos::FindEntry entry;
  ASSERT_TRUE(dos::find_first("big.dat", 0, &handle, &entry));
  EXPECT_EQ(entry.size, size);
  dos::FileIdentity identity;
  ASSERT_TRUE(dos::file_identity(big, &identity));
  EXPECT_EQ(identity.size, size);

  dos::File copy;
  ASSERT_TRUE(dos::open_file("COPY.DAT", dos::OpenMode::kCreate, dos::Share::kDenyNone, &copy));
  constexpr size_t kPiece = size_t(8) << 20;
  int64_t copied = 0;
  for (ssize_t n; (n = dos::copy_between(big, copy, kPiece, copied)) > 0;) copied += n;
  EXPECT_EQ(copied, size);
  EXPECT_TRUE(dos::sync_file(copy));
  dos::close_file(&copy);
  dos::close_file(&big);
  EXPECT_EQ(sparse_file::check_copy(at("COPY.DAT"), size, markers), "");
  if (sparse_file::is_sparse(at("BIG.DAT"))) {
    EXPECT_TRUE(sparse_file::is_sparse(at("COPY.DAT"))) << "the holes were filled";
  }

  // Sizes set directly, past 4 GiB and back below it.
  ASSERT_TRUE(dos::open_file("BIG.DAT", dos::OpenMode::kReadWrite, dos::Share::kDenyNone, &big));
  for (int64_t length : {size + sparse_file::kGiB, 3 * sparse_file::kGiB, int64_t(100)}) {
    EXPECT_TRUE(dos::truncate_file(big, length));
    EXPECT_EQ(dos::file_size(big), length);
  }
  dos::close_file(&big);
}

// Where the copy's bytes already exist, a hole of the source is written
// as the zeros it holds; past the copy's end it stays a hole, and a hole
// at the end of the source still gives the copy its full length.
TEST_F(LockTest, HolesOfTheSourceCopiedAsZerosOverExistingBytes) {
  const std::vector<sparse_file::Marker> markers = {{3 << 20, "middle"}};
  const int64_t size = (8 << 20) + 5;  // a hole at the end
  ASSERT_TRUE(sparse_file::write_sparse(at("HOLES.DAT"), markers));
  ASSERT_EQ(truncate(at("HOLES.DAT").c_str(), off_t(size)), 0);
  touch("COPY.DAT", std::string(1 << 20, 'x'));
  dos::File in, out;
  ASSERT_TRUE(dos::open_file("HOLES.DAT", dos::OpenMode::kRead, dos::Share::kDenyNone, &in));
  ASSERT_TRUE(dos::open_file("COPY.DAT", dos::OpenMode::kReadWrite, dos::Share::kDenyNone, &out));
  EXPECT_EQ(dos::copy_between(in, out, size_t(size) + 100, 0), ssize_t(size));
  dos::close_file(&in);
  dos::close_file(&out);
  EXPECT_EQ(sparse_file::check_copy(at("COPY.DAT"), size, markers), "");
}

class SpaceTest : public DosScratchTest {};

TEST_F(SpaceTest, FreeSpaceOfExistingAndNewPaths) {
  std::filesystem::create_directory("in");
  EXPECT_GT(dos::free_space("."), 0);
  EXPECT_GT(dos::free_space("in"), 0);
  EXPECT_GT(dos::free_space("in/NEW.FILE"), 0);
  EXPECT_GT(dos::free_space("NEW.FILE"), 0);  // a new name in the current directory
  setenv("FREQ_DRIVE_G", root_.c_str(), 1);
  EXPECT_GT(dos::free_space("G:\\IN\\*.*"), 0);
  unsetenv("FREQ_DRIVE_G");
  errno = 0;
  EXPECT_EQ(dos::free_space("G:\\IN\\"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Process, NumberIsNonzeroAndStable) {
  EXPECT_NE(dos::process_number(), 0);
  EXPECT_EQ(dos::process_number(), dos::process_number());
}

TEST(Pauses, ScaleZeroReturnsAtOnce) {
  int status = in_child([] {
    setenv("FREQ_WAIT_SCALE", "0", 1);
    auto start = std::chrono::steady_clock::now();
    dos::pause_ms(5000);
    auto spent = std::chrono::steady_clock::now() - start;
    if (dos::wait_scale() != 0.0) return 1;
    return spent < std::chrono::milliseconds(500) ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(Time, LocalTimeOfNow) {
  std::time_t t = dos::now();
  EXPECT_GT(t, 1600000000);
  std::tm tm = dos::local_time(t);
  EXPECT_GE(tm.tm_year, 120);
}

}  // namespace
