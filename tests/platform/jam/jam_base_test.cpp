// The base context: opening, creating, locking and the checked readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"
#include "platform/jam/jam.h"
#include "tests/platform/jam/jam_test_support.h"

namespace {

using jam_test::read_bytes;
using jam_test::ScratchDir;
using jam_test::write_bytes;

// Each test gets its own scratch directory and a base that is prepared for the path "area" without
// extension, but neither created nor opened. Tests that need files on disk call make_base or
// create_base first, and open_base must follow make_base, since that closes the base again.
class JamBase : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("area");
    ASSERT_EQ(jam::prepare_base(&base_, path_, jam::kWorkAreaSize), jam::kOk);
  }
  // Some tests end with the base open or even locked, so this is the one place where it is given
  // up after them.
  void TearDown() override { jam::release_base(&base_); }

  // A base made by create_base and closed again.
  void make_base() {
    // A failed ASSERT leaves this helper but not the test that called it; the test runs on with
    // the failure recorded.
    ASSERT_EQ(jam::create_base(&base_), jam::kOk);
    jam::close_base(&base_);
  }

  // Declared first and so destroyed last: the directory is removed after the base that used files
  // in it.
  ScratchDir dir_;
  std::string path_;
  jam::Base base_;
};

TEST_F(JamBase, CreateWritesAFreshBaseHeaderAndEmptyFiles) {
  // Taken before the creation so that the stamp can be checked from both sides without knowing the
  // exact second.
  const uint32_t before = jam::current_time();
  ASSERT_EQ(jam::create_base(&base_), jam::kOk);
  EXPECT_TRUE(base_.open);
  const std::string jhr = read_bytes(path_ + ".jhr");
  ASSERT_EQ(jhr.size(), 1024u);
  // The explicit length keeps the NUL that belongs to the signature; without it the comparison
  // would be with three characters.
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  const uint32_t created = jam_test::get32(jhr, 4);
  EXPECT_GE(created, before);
  EXPECT_LE(created, jam::current_time());
  EXPECT_EQ(jam_test::get32(jhr, 8), 0u);            // ModCounter
  EXPECT_EQ(jam_test::get32(jhr, 12), 0u);           // ActiveMsgs
  EXPECT_EQ(jam_test::get32(jhr, 16), 0xFFFFFFFFu);  // PasswordCRC
  EXPECT_EQ(jam_test::get32(jhr, 20), 1u);           // BaseMsgNum
  // The 24 bytes of fields and these 1000 zero bytes make up the 1024 of the header.
  EXPECT_EQ(jhr.substr(24), std::string(1000, '\0'));
  for (const char* ext : {".jdt", ".jdx", ".jlr"}) EXPECT_EQ(read_bytes(path_ + ext), "") << ext;
  // Nothing of the creation is left behind beside the four files.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 4u);
}

// The cases run in turn on one base, so each must be undone before the next. Every failure also
// has to leave base_ closed and fit for another open_base, which the last line confirms.
TEST_F(JamBase, OpenTellsAMissingBaseFromADamagedOne) {
  EXPECT_EQ(jam::open_base(&base_), jam::kNoBase);
  make_base();

  struct Case {
    const char* what;
    void (*damage)(const std::string& path);
    jam::Status status;
  };
  const Case cases[] = {
      {"header cut to 500 bytes",
       [](const std::string& p) { write_bytes(p + ".jhr", read_bytes(p + ".jhr").substr(0, 500)); },
       jam::kHeaderShort},
      {"empty header file", [](const std::string& p) { write_bytes(p + ".jhr", ""); },
       jam::kHeaderShort},
      {"foreign header",
       [](const std::string& p) { write_bytes(p + ".jhr", std::string(1024, 'x')); },
       jam::kBadSignature},
      {"text file missing", [](const std::string& p) { std::filesystem::remove(p + ".jdt"); },
       jam::kOpenFailed},
      {"last-read file missing", [](const std::string& p) { std::filesystem::remove(p + ".jlr"); },
       jam::kOpenFailed},
  };
  // Kept from the fresh base, so that it can be put back after cases that cut, empty or overwrite
  // the header.
  const std::string good = read_bytes(path_ + ".jhr");
  for (const Case& c : cases) {
    c.damage(path_);
    EXPECT_EQ(jam::open_base(&base_), c.status) << c.what;
    EXPECT_EQ(base_.error, c.status) << c.what;
    EXPECT_FALSE(base_.open);
    // Creating over it is refused: the header file is there.
    EXPECT_EQ(jam::create_base(&base_), jam::kBaseExists) << c.what;
    write_bytes(path_ + ".jhr", good);
    // The data files of a fresh base are empty, so making an empty one fully restores a file that
    // was removed.
    for (const char* ext : {".jdt", ".jlr"})
      if (!jam_test::exists(path_ + ext)) write_bytes(path_ + ext, "");
  }
  EXPECT_EQ(jam::open_base(&base_), jam::kOk);
}

TEST_F(JamBase, OpenReportsTheSystemErrorOfAMissingFile) {
  make_base();
  std::filesystem::remove(path_ + ".jdx");
  EXPECT_EQ(jam::open_base(&base_), jam::kOpenFailed);
  EXPECT_EQ(base_.os_errno, ENOENT);
  EXPECT_FALSE(jam_test::exists(path_ + ".jdx"));  // not made up by opening
}

TEST_F(JamBase, CreateNeverTruncatesDataFilesOfAnotherBase) {
  // There is text but no header file, so the base doesn't count as existing; creation must still
  // refuse, and before it writes a .jhr.
  write_bytes(path_ + ".jdt", "old message text");
  EXPECT_EQ(jam::create_base(&base_), jam::kStrayFiles);
  EXPECT_EQ(read_bytes(path_ + ".jdt"), "old message text");
  EXPECT_FALSE(jam_test::exists(path_ + ".jhr"));
  // Empty leftovers are taken as they are.
  write_bytes(path_ + ".jdt", "");
  write_bytes(path_ + ".jlr", "");
  EXPECT_EQ(jam::create_base(&base_), jam::kOk);
}

TEST_F(JamBase, BaseMsgNumZeroCountsAsOne) {
  make_base();
  std::string jhr = read_bytes(path_ + ".jhr");
  // Offset 20 is the low byte of BaseMsgNum. The fresh value is 1, so clearing this byte makes the
  // whole field 0.
  jhr[20] = 0;
  write_bytes(path_ + ".jhr", jhr);
  ASSERT_EQ(jam::open_base(&base_), jam::kOk);
  EXPECT_EQ(base_.header.base_msg_num, 1u);
  // Checked once more under the lock, because updates work with the header as it stands then.
  ASSERT_EQ(jam::lock_base(&base_), jam::kOk);
  EXPECT_EQ(base_.header.base_msg_num, 1u);
}

TEST_F(JamBase, SubfieldsFillTheWorkAreaAndNoMore) {
  // A running total that add_subfield advances: "FILE.ZIP" takes 8 bytes of subfield header and 8
  // of data, hence 16.
  uint32_t length = 0;
  ASSERT_EQ(jam::add_subfield(&base_, jam::kSubject, 0, "FILE.ZIP", &length), jam::kOk);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(jam::work_area(base_), std::string("\x06\0\0\0\x08\0\0\0FILE.ZIP", 16));
  // 300 - 16 = 284 left: a subfield of 276 data bytes fills it exactly.
  const std::string too_long(277, 'x');
  EXPECT_EQ(jam::add_subfield(&base_, jam::kSenderName, 0, too_long, &length),
            jam::kSubfieldOverflow);
  EXPECT_EQ(base_.os_errno, E2BIG);
  // A refused subfield must leave both the total and the area as they were, with no half-written
  // header behind.
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(jam::work_area(base_).size(), 16u);
  EXPECT_EQ(jam::add_subfield(&base_, jam::kSenderName, 0, too_long.substr(1), &length),
            jam::kOk);
  EXPECT_EQ(length, 300u);
  // Even an empty subfield needs its 8-byte header, and at 300 bytes nothing is left for it.
  EXPECT_EQ(jam::add_subfield(&base_, jam::kSenderName, 0, "", &length),
            jam::kSubfieldOverflow);
}

TEST_F(JamBase, UpdatesNeedTheLockAndTheLockExcludesOthers) {
  make_base();
  ASSERT_EQ(jam::open_base(&base_), jam::kOk);
  // The base is open but not locked here, and that alone must stop both calls.
  EXPECT_EQ(jam::write_index_record(&base_, 1, {}), jam::kNotLocked);
  EXPECT_EQ(jam::unlock_base_write_header(&base_), jam::kNotLocked);

  // A second handle on the header file plays the other program. Both handles live in one process,
  // so the test relies on locks that belong to the open file and not to the process.
  dos::File other;
  ASSERT_TRUE(dos::open_file(path_ + ".jhr", dos::OpenMode::kReadWrite, dos::Share::kDenyNone,
                             &other));
  ASSERT_TRUE(dos::try_lock(other, 0, 1, dos::LockKind::kExclusive));
  EXPECT_EQ(jam::lock_base(&base_), jam::kLockFailed);
  EXPECT_EQ(base_.os_errno, EAGAIN);
  dos::close_file(&other);  // releases that lock

  ASSERT_EQ(jam::lock_base(&base_), jam::kOk);
  // Message numbers start at 1, so 0 is refused even while the lock is held.
  EXPECT_EQ(jam::write_index_record(&base_, 0, {}), jam::kBadMessageNumber);
  ASSERT_EQ(jam::unlock_base_write_header(&base_), jam::kOk);
  // The counter goes from 0 to 1: the attempts refused earlier must not have been counted.
  EXPECT_EQ(jam_test::get32(read_bytes(path_ + ".jhr"), 8), 1u);  // ModCounter
}

TEST_F(JamBase, ReadersStopAtTheEndOfEachFile) {
  make_base();
  ASSERT_EQ(jam::open_base(&base_), jam::kOk);
  jam::IndexRecord record;
  // The index is still empty, so even message 1 lies past its end.
  EXPECT_EQ(jam::read_index_record(&base_, 1, &record), jam::kIndexPastEnd);
  EXPECT_EQ(jam::read_index_record(&base_, 0, &record), jam::kBadMessageNumber);

  // Index records that point past the end of the header file, into the
  // base header, or at a header whose subfields run past the end.
  std::string jdx;
  // Offset 5000 is beyond the file and 0 lies in the base header. At 1024 there is a real message
  // header, added below, but its 1000 subfield bytes would have to follow it and the file ends
  // there.
  for (uint32_t offset : {5000u, 0u, 1024u}) {
    le::append_u32(&jdx, 0xFFFFFFFFu);
    le::append_u32(&jdx, offset);
  }
  // Three records take 24 bytes, so the extra three bytes begin a fourth record that must not be
  // read as one.
  write_bytes(path_ + ".jdx", jdx + "\x01\x02\x03");  // and a partial record
  jam::MessageHeader header;
  header.subfield_len = 1000;
  uint8_t bytes[jam::kMessageHeaderSize];
  jam::encode_message_header(header, bytes);
  // The old content is read before write_bytes truncates the file, since arguments are evaluated
  // before the call. The file is rewritten in place, so the base opened above sees the new bytes.
  write_bytes(path_ + ".jhr", read_bytes(path_ + ".jhr") +
                                  std::string(reinterpret_cast<char*>(bytes), sizeof bytes));

  std::string area;
  for (uint32_t number = 1; number <= 3; ++number) {
    ASSERT_EQ(jam::read_index_record(&base_, number, &record), jam::kOk);
    EXPECT_EQ(jam::read_message_header(&base_, record, &header, &area), jam::kHeaderPastEnd)
        << number;
  }
  EXPECT_EQ(jam::read_index_record(&base_, 4, &record), jam::kIndexPastEnd);
  // The text file is empty, so ten bytes from offset 0 already run past its end.
  header.txt_offset = 0;
  header.txt_len = 10;
  std::string text;
  EXPECT_EQ(jam::read_text(&base_, header, &text), jam::kTextPastEnd);
}

}  // namespace
