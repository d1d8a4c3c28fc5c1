// MOXEL_10.PTH: the byte layout read by the door and the utility.
#include "common/paths_record.h"

#include "tests/support/scratch_dir.h"

namespace {

// A full record with every field set; offsets as the configuration program
// writes them.
Bytes full_record() {
  // The fields lie end to end with no padding: six texts of 80 bytes from offset 2 reach 482,
  // own_address takes 484 to 523, and the last int16 at 526 ends at 528.
  Bytes b(528);
  // Each text differs from the others, so a reader using a neighbour's offset fails. 0x1234 has
  // two unlike bytes and -2 needs its sign kept, which pins byte order and signedness.
  b.int16(0, 3)
      .text(2, "C:\\BBS\\MSGS\\")
      .text(82, "C:\\BBS\\NETMAIL\\")
      .text(162, "C:\\BBS\\INBOUND\\")
      .text(242, "C:\\BBS\\FILES\\")
      .text(322, "C:\\BBS\\LISTS\\")
      .text(402, "C:\\BBS\\FREQ.LOG")
      .int16(482, 0x1234)
      .text(484, "2:240/1234.5")
      .int16(524, -2)
      .int16(526, 32767);
  return b;
}

// Compares all eleven fields, so a test that calls it also notices damage to fields it did not
// mean to touch.
void expect_full_record(const PathsRecord& r) {
  EXPECT_EQ(r.msgbase_type, 3);
  EXPECT_EQ(r.msgbase_path, "C:\\BBS\\MSGS\\");
  EXPECT_EQ(r.netmail_dir, "C:\\BBS\\NETMAIL\\");
  EXPECT_EQ(r.inbound_dir, "C:\\BBS\\INBOUND\\");
  EXPECT_EQ(r.download_dir, "C:\\BBS\\FILES\\");
  EXPECT_EQ(r.filelist_dir, "C:\\BBS\\LISTS\\");
  EXPECT_EQ(r.log_file, "C:\\BBS\\FREQ.LOG");
  EXPECT_EQ(r.hudson_board, 0x1234);
  EXPECT_EQ(r.own_address, "2:240/1234.5");
  EXPECT_EQ(r.pastdue_days, -2);
  EXPECT_EQ(r.daily_limit, 32767);
}

// load_paths_record takes no path, so these tests depend on the base class to put the files of
// write_bytes where the load looks for them.
class PathsFileTest : public ScratchDirTest {};

TEST_F(PathsFileTest, ExactFileIsReadWhole) {
  write_bytes("MOXEL_10.PTH", full_record().data);
  PathsRecord r;
  ASSERT_TRUE(load_paths_record(&r));
  expect_full_record(r);
}

TEST_F(PathsFileTest, LongerFileIsReadOnlyToByte528) {
  // The 100 extra bytes are nonzero, so any of them leaking into a field would show.
  write_bytes("MOXEL_10.PTH", full_record().data + std::string(100, '\x7F'));
  PathsRecord r;
  ASSERT_TRUE(load_paths_record(&r));
  expect_full_record(r);
}

TEST_F(PathsFileTest, ShortFileLeavesUncoveredFieldsZero) {
  const std::string full = full_record().data;
  // Each length cuts the record inside a different field; the members hold what is left of the
  // fields around the cut.
  struct Case {
    size_t length;
    std::string netmail_dir;
    int hudson_board;
    std::string own_address;
    // A number cut in half keeps its low byte and reads zero for the high one: at 527 bytes 32767
    // (0x7FFF) becomes 0xFF, at 483 bytes 0x1234 becomes 0x34.
    int daily_limit;
  } cases[] = {
      {0, "", 0, "", 0},
      {90, "C:\\BBS\\N", 0, "", 0},          // netmail_dir cut after 8 bytes
      {483, "C:\\BBS\\NETMAIL\\", 0x34, "", 0},  // low byte of hudson_board only
      {490, "C:\\BBS\\NETMAIL\\", 0x1234, "2:240/", 0},
      {527, "C:\\BBS\\NETMAIL\\", 0x1234, "2:240/1234.5", 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    write_bytes("MOXEL_10.PTH", full.substr(0, c.length));
    PathsRecord r;
    r.daily_limit = 99;  // the load replaces every field
    ASSERT_TRUE(load_paths_record(&r));
    // The type needs both of its bytes; of these lengths only 0 falls short of them.
    EXPECT_EQ(r.msgbase_type, c.length >= 2 ? 3 : 0);
    EXPECT_EQ(r.netmail_dir, c.netmail_dir);
    EXPECT_EQ(r.hudson_board, c.hudson_board);
    EXPECT_EQ(r.own_address, c.own_address);
    EXPECT_EQ(r.daily_limit, c.daily_limit);
    // log_file starts at 402, so lengths 0 and 90 cannot reach it, while the lengths from 483 up
    // cover it whole.
    if (c.length < 300) {
      EXPECT_EQ(r.log_file, "");
    }
  }
}

TEST_F(PathsFileTest, MissingFileIsReported) {
  PathsRecord r;
  // A missing file fails the load, unlike the empty file above, which loads as a record of zeros.
  EXPECT_FALSE(load_paths_record(&r));
}

TEST_F(PathsFileTest, FileNameMatchedWithoutRegardToCase) {
  write_bytes("moxel_10.pth", full_record().data);
  PathsRecord r;
  ASSERT_TRUE(load_paths_record(&r));
  expect_full_record(r);
}

TEST(PathsRecordBytes, FieldWithoutNulEndsAtItsWidth) {
  Bytes b = full_record();
  // The fill covers bytes 2 to 81 and removes the NUL, so only the field width can stop the text
  // before netmail_dir at 82.
  b.fill(2, 80, 'A');     // msgbase_path fills its field, netmail_dir follows
  b.fill(484, 40, 'Z');   // own_address runs up to pastdue_days
  PathsRecord r = decode_paths_record(b.data);
  EXPECT_EQ(r.msgbase_path, std::string(80, 'A'));
  EXPECT_EQ(r.netmail_dir, "C:\\BBS\\NETMAIL\\");
  EXPECT_EQ(r.own_address, std::string(40, 'Z'));
  EXPECT_EQ(r.pastdue_days, -2);
}

TEST(PathsRecordBytes, BytesAfterTheNulAreNotPartOfTheText) {
  Bytes b = full_record();
  // The explicit length 11 (six characters, the NUL, four of junk) is needed because a string
  // built from the bare literal would end at the NUL.
  b.text(162, std::string("C:\\IN\\\0junk", 11));
  EXPECT_EQ(decode_paths_record(b.data).inbound_dir, "C:\\IN\\");
}

TEST(PathsRecordBytes, EncodeGivesTheFixtureBytes) {
  const std::string fixture = full_record().data;
  // Comparing whole images also checks the bytes after each NUL, which the field comparisons
  // cannot see.
  EXPECT_EQ(encode_paths_record(decode_paths_record(fixture)), fixture);

  Bytes b = full_record();
  b.fill(82, 80, 'N');  // a full-width text is stored without a NUL
  PathsRecord r = decode_paths_record(b.data);
  EXPECT_EQ(encode_paths_record(r), b.data);
  // The text is now 88 characters long; encoding must drop the last eight and leave inbound_dir at
  // 162 untouched.
  r.netmail_dir += "overflow";  // cut to the field, never into the next one
  EXPECT_EQ(encode_paths_record(r), b.data);
}

}  // namespace

TEST(MessageBaseType, OnlyOneTwoAndThreeNameABase) {
  EXPECT_EQ(message_base_type(1), MessageBaseType::kHudson);
  EXPECT_EQ(message_base_type(2), MessageBaseType::kJam);
  EXPECT_EQ(message_base_type(3), MessageBaseType::kStored);
  for (int16_t other : {0, 4, -1, 256}) EXPECT_EQ(message_base_type(other), std::nullopt) << other;
}
