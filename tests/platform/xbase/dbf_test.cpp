// Byte layout of the tables the engine writes, the number formats, what it
// accepts from other xBase programs and what it refuses.
#include <ctime>

#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"
#include "platform/xbase/dbf_format.h"
#include "tests/platform/xbase/test_support.h"

using namespace xbase_test;

namespace {

// Builds whole table files as byte strings and holds them against what the engine writes and
// reads. The little-endian and descriptor helpers feed names_image, which gives the expected bytes
// of a NAMES table. The layout tests compare engine output with that image or call the format
// functions directly on small buffers. The tolerance and bad-input tests work the other way: they
// alter an image, write it into a scratch directory and open it with a fresh engine, expecting
// either readable records or a refusal with the file unchanged.
std::string le16(int v) {
  std::string s;
  le::append_u16(&s, uint16_t(v));
  return s;
}
std::string le32(uint32_t v) {
  std::string s;
  le::append_u32(&s, v);
  return s;
}
// Bytes not set here stay zero, so a name of up to 10 characters is followed by a zero before the
// type at byte 11. The width is a single byte.
std::string descriptor(const std::string& name, char type, int width) {
  std::string d(32, '\0');
  d.replace(0, name.size(), name);
  d[11] = type;
  d[16] = char(width);
  return d;
}
// NAMES as it must be on disk with `count` records and `records` after it.
std::string names_image(uint32_t count, const std::string& records, bool eof = true) {
  std::tm now = dos::local_now();
  std::string s;
  s += char(0x03);
  s += char(now.tm_year);  // year - 1900
  s += char(now.tm_mon + 1);
  s += char(now.tm_mday);
  s += le32(count);
  // Header length: 32 bytes of prefix, two descriptors of 32 and the 0x0D terminator make 97, so
  // the terminator is at offset 96 and the first record at 97.
  s += le16(32 * 2 + 33);
  // Record length: the deletion mark, KEY and NUM, 14 bytes. The records passed in must be
  // multiples of this.
  s += le16(1 + 8 + 5);
  s += std::string(16, '\0');
  s += char(0x01);  // a production index exists
  s += std::string(3, '\0');
  s += descriptor("KEY", 'C', 8);
  s += descriptor("NUM", 'N', 5);
  s += char(0x0D);
  s += records;
  if (eof) s += char(0x1A);
  return s;
}

TEST(DbfLayout, NewTableAndAppendedRecordsMatchTheBytes) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  EXPECT_EQ(read_file("NAMES.DBF"), names_image(0, ""));
  ASSERT_EQ(names.append("ALPHA", 42), 0);
  // The 12-character key is cut to the 8 of its field, so TOO_LONG is expected on disk.
  ASSERT_EQ(names.append("TOO_LONG_KEY", -7), 0);
  xbase::table_go_first(names.table);
  xbase::table_mark_deleted(names.table);
  // The mark has to be flushed before the file is read back; it turns the first byte of ALPHA's
  // record from a space into '*'.
  ASSERT_EQ(xbase::table_flush(names.table), 0);
  EXPECT_EQ(read_file("NAMES.DBF"),
            names_image(2, std::string("*ALPHA      42") + " TOO_LONG   -7"));
}

// The sign takes a place of its own: -9999 just fills width 5, while -10000 needs six characters
// and becomes stars.
TEST(DbfLayout, NumbersAreRightAlignedOrStarFilled) {
  struct Case {
    int64_t value;
    int width;
    const char* text;
  } cases[] = {
      {42, 5, "   42"},    {-7, 5, "   -7"},    {0, 5, "    0"},
      {99999, 5, "99999"}, {100000, 5, "*****"}, {-9999, 5, "-9999"},
      {-10000, 5, "*****"}, {20809, 6, " 20809"}, {94123, 9, "    94123"},
  };
  for (const Case& c : cases) {
    // Filled with '?' so that a byte the formatter leaves unwritten shows up in the comparison.
    std::string slot(size_t(c.width), '?');
    xbase::dbf_put_number(slot.data(), c.width, 0, c.value);
    EXPECT_EQ(slot, c.text) << c.value;
    // Stars no longer hold the value, so only numbers that fitted are read back. Blanks and stars
    // both read as 0, as checked below.
    if (slot[0] != '*') {
      EXPECT_EQ(xbase::dbf_get_number(slot.data(), c.width), c.value);
    }
  }
  EXPECT_EQ(xbase::dbf_get_number("      ", 6), 0);
  EXPECT_EQ(xbase::dbf_get_number("******", 6), 0);
}

// The date of last update keeps its year as year - 1900 in one byte:
// right through 2155, past 2038 and 2100 alike; a later year is held at
// 2155 and an earlier one than 1900 at 1900.
TEST(DbfLayout, LastUpdateYearsAtTheEdgesOfTheirByte) {
  const struct {
    int year, byte, read_back;
  } kCases[] = {{1900, 0, 1900}, {1999, 99, 1999}, {2037, 137, 2037}, {2038, 138, 2038},
                {2059, 159, 2059}, {2100, 200, 2100}, {2155, 255, 2155}, {2156, 255, 2155},
                {1899, 0, 1900}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.year);
    xbase::DbfHeader header;
    header.version = 0x03;
    header.year = c.year;
    header.month = 12;
    header.day = 31;
    std::string prefix = xbase::dbf_encode_prefix(header);
    // The cast matters where char is signed: the byte for 2038 is 138, which would otherwise
    // compare as -118.
    EXPECT_EQ(uint8_t(prefix[1]), c.byte);
    xbase::DbfHeader back;
    ASSERT_TRUE(xbase::dbf_parse_prefix(reinterpret_cast<const uint8_t*>(prefix.data()),
                                        prefix.size(), &back));
    EXPECT_EQ(back.year, c.read_back);
    EXPECT_EQ(back.month, 12);
    EXPECT_EQ(back.day, 31);
  }
}

TEST(DbfLayout, TextIsCutAndPadded) {
  std::string slot(5, '?');
  xbase::dbf_put_text(slot.data(), 5, "AB");
  EXPECT_EQ(slot, "AB   ");
  // The slot still holds the padded text, so this also shows that old contents are fully
  // overwritten.
  xbase::dbf_put_text(slot.data(), 5, "ABCDEFG");
  EXPECT_EQ(slot, "ABCDE");
}

// Files written the way other xBase programs write them.
TEST(DbfTolerance, OtherProgramsTablesOpen) {
  std::string records = std::string(" ALPHA      42") + " BETA        7";
  struct Case {
    const char* what;
    std::string image;
  } cases[] = {
      {"no end-of-file byte", names_image(2, records, false)},
      {"year byte 0", [&] { auto s = names_image(2, records); s[1] = 0; return s; }()},
      {"year byte 255", [&] { auto s = names_image(2, records); s[1] = char(255); return s; }()},
      {"flags byte clear", [&] { auto s = names_image(2, records); s[28] = 0; return s; }()},
      {"header with a byte after 0x0D", [&] {
         auto s = names_image(2, records);
         s.insert(97, 1, '\0');
         // The header length goes from 97 to 98 along with the inserted byte; otherwise records
         // would be read one byte early. The high byte at offset 9 stays 0.
         s[8] = char(98);
         return s;
       }()},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file("NAMES.DBF", c.image);
    xbase::Engine engine;
    xbase::engine_init(&engine);
    // Only the DBF is written here, while most of the images say that a production index exists,
    // so the index must not be opened along with the table.
    engine.settings.auto_open_index = false;
    xbase::Table* t = xbase::table_open(&engine, "NAMES");
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(xbase::table_record_count(t), 2) << c.what;
    // Looked up once, before any move: the field gives the value of whichever record is current,
    // here 7 from BETA after the skip.
    xbase::Field* num = xbase::field_lookup(t, "NUM");
    ASSERT_EQ(xbase::table_go_first(t), 0);
    ASSERT_EQ(xbase::table_skip(t), 0);
    EXPECT_EQ(xbase::field_int32(num), 7) << c.what;
    // Nothing after the second record, whether an end-of-file byte or none, is taken for a third.
    EXPECT_EQ(xbase::table_skip(t), xbase::kEnd);
    xbase::engine_release(&engine);
  }
}

// Damaged tables: a clear error, no crash, the file left as it was.
TEST(DbfBadInput, DamagedTablesAreRefusedUntouched) {
  std::string good = names_image(2, std::string(" ALPHA      42") + " BETA        7");
  // Overwrites bytes in a copy without changing its length. Offsets used below: 4 is the record
  // count, 8 the header length, 10 the record length, 48 the width of KEY and 96 the terminator.
  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // The good image has 97 + 2 * 14 + 1 = 126 bytes. A count of 3 would need 139 before the
  // end-of-file byte, and a count of 1 leaves a whole record over. Cutting 5 bytes leaves the
  // second record 10 of its 14.
  struct Case {
    const char* what;
    std::string image;
  } cases[] = {
      {"count larger than the file", with(4, le32(3))},
      {"count smaller than the file", with(4, le32(1))},
      {"count near 2^32", with(4, le32(0xFFFFFFF0u))},
      {"header length past the end", with(8, le16(5000))},
      {"header length inside the descriptors", with(8, le16(60))},
      {"record length disagreeing with the fields", with(10, le16(15))},
      {"record length 0", with(10, le16(0))},
      {"descriptors past the end", good.substr(0, 50)},
      {"no terminator", with(96, std::string(1, 'X'))},
      {"field of width 0", with(32 + 16, std::string(1, '\0'))},
      {"not a table", with(0, std::string(1, '\x42'))},
      {"empty file", ""},
      {"record cut short", good.substr(0, good.size() - 5)},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file("NAMES.DBF", c.image);
    xbase::Engine engine;
    xbase::engine_init(&engine);
    engine.settings.auto_open_index = false;
    EXPECT_EQ(xbase::table_open(&engine, "NAMES"), nullptr) << c.what;
    EXPECT_EQ(engine.error, xbase::kErrDataFile) << c.what;
    EXPECT_EQ(read_file("NAMES.DBF"), c.image) << c.what;
    EXPECT_FALSE(std::filesystem::exists("NAMES.JNL")) << c.what;
    xbase::engine_release(&engine);
  }
}

// A journal whose numbers cannot belong to this table (a damaged disk, a
// file copied from elsewhere): the open fails and the table keeps its
// records, instead of a "pack" that cuts them off or writes far past them.
TEST(DbfBadInput, DamagedJournalIsRefusedAndTheTableKept) {
  const std::string good = names_image(2, std::string(" ALPHA      42") + "*BETA        7");
  // Lays out a journal: four signature bytes, the state and three zeros, then the four numbers
  // from offset 8. Zeros fill it to 4096, where the record copy starts.
  auto journal = [](int state, uint32_t read, uint32_t write, uint32_t count,
                    uint32_t pending) {
    std::string j = "FQJ1";
    j += char(state);
    j += std::string(3, '\0');
    j += le32(read) + le32(write) + le32(count) + le32(pending);
    j.resize(4096, '\0');
    j += " CHUNK      99";  // a redo copy of one record
    return j;
  };
  // The table holds two records, so a count of 9 reaches past its end. In the chunk of nearly 2^32
  // records, write minus pending is 0 and looks harmless by itself; write has to be checked
  // against read as well.
  struct Case {
    const char* what;
    std::string journal;
  } cases[] = {
      {"moving: read past the count", journal(3, 5, 0, 2, 0)},
      {"moving: more kept than read", journal(3, 1, 2, 2, 0)},
      {"moving: chunk before the first record", journal(3, 1, 0, 2, 1)},
      {"moving: count beyond the file", journal(3, 0, 0, 9, 0)},
      {"moving: chunk of 2^32 records", journal(3, 2, 0xFFFFFFF0u, 2, 0xFFFFFFF0u)},
      {"cutting: more kept than the file holds", journal(4, 0, 9, 9, 0)},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_file("NAMES.DBF", good);
    // Must be in place before the open, since it is table_open that has to find the journal and
    // turn it down.
    write_file("NAMES.JNL", c.journal);
    xbase::Engine engine;
    xbase::engine_init(&engine);
    engine.settings.auto_open_index = false;
    EXPECT_EQ(xbase::table_open(&engine, "NAMES"), nullptr) << c.what;
    EXPECT_EQ(engine.error, xbase::kErrDataFile) << c.what;
    EXPECT_EQ(read_file("NAMES.DBF"), good) << c.what;
    xbase::engine_release(&engine);
  }
}

TEST(DbfBadInput, FieldAndTagNamesAreChecked) {
  ScratchDir dir;
  Names names;
  ASSERT_TRUE(names.open());
  // With reporting off, a failed lookup shows only in its null result and in engine.error.
  names.engine.settings.report_field_name_errors = false;
  names.engine.settings.report_tag_name_errors = false;
  EXPECT_EQ(xbase::field_lookup(names.table, "NOSUCH"), nullptr);
  EXPECT_EQ(names.engine.error, xbase::kErrFieldName);
  // Clears the field error so that the code checked next can only come from the tag lookup.
  xbase::error_reset(&names.engine);
  EXPECT_EQ(xbase::tag_lookup(names.table, "NOSUCH"), nullptr);
  EXPECT_EQ(names.engine.error, xbase::kErrTagName);
  // Field names match whatever their case, and the tag error still set does not stop the lookup.
  EXPECT_NE(xbase::field_lookup(names.table, "key"), nullptr);
}

}  // namespace
