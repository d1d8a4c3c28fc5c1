// Host-path translation: drive mapping, backslashes, letter case on disk.
#include <cerrno>
#include <cstdlib>

#include "platform/dos/dos.h"
#include "tests/platform/dos/scratch.h"

namespace {

// Each test starts with drive/bbs/Inbound/Node1.Zip and Sub/Deeper on disk. Their mixed case lets
// a result in the disk's spelling be told from one that merely echoes the request. The relative
// paths made here and the absolute at("drive") must name the same tree, so the tests need the
// scratch root as their working directory.
class HostPathTest : public DosScratchTest {
 protected:
  void SetUp() override {
    DosScratchTest::SetUp();
    std::filesystem::create_directories("drive/bbs/Inbound");
    touch("drive/bbs/Inbound/Node1.Zip");
    std::filesystem::create_directories("Sub/Deeper");
    // C is mapped without a final slash and D with one; both must give a single slash before the
    // rest of the path.
    setenv("FREQ_DRIVE_C", at("drive").c_str(), 1);
    setenv("FREQ_DRIVE_D", (at("drive") + "/").c_str(), 1);  // trailing slash
    setenv("FREQ_DRIVE_E", "", 1);                           // empty: not mapped
    // A value inherited from the calling environment would make Q a mapped drive and break the
    // unmapped-drive test.
    unsetenv("FREQ_DRIVE_Q");
  }
  // The environment belongs to the whole process, so a mapping left set would reach the tests that
  // run later.
  void TearDown() override {
    unsetenv("FREQ_DRIVE_C");
    unsetenv("FREQ_DRIVE_D");
    unsetenv("FREQ_DRIVE_E");
    DosScratchTest::TearDown();
  }
};

// Results are compared whole, separators included: a final backslash comes back as a final slash,
// and a doubled slash as one. C:BBS has no backslash after the colon and still starts at the
// mapped directory, just as C:\BBS would.
TEST_F(HostPathTest, Translations) {
  const std::string d = at("drive");
  struct Case {
    std::string text;
    std::string host;
  } cases[] = {
      // drive mapped, backslashes, existing components matched in any case
      {"C:\\BBS\\INBOUND\\NODE1.ZIP", d + "/bbs/Inbound/Node1.Zip"},
      {"c:\\bbs\\inbound\\", d + "/bbs/Inbound/"},
      {"D:\\BBS\\INBOUND", d + "/bbs/Inbound"},
      {"C:\\", d + "/"},
      {"C:BBS", d + "/bbs"},
      // missing components keep the spelling given; later ones are not looked up
      {"C:\\BBS\\NEW\\FILE.TXT", d + "/bbs/NEW/FILE.TXT"},
      {"C:\\BBS\\INBOUND\\NEW.ZIP", d + "/bbs/Inbound/NEW.ZIP"},
      // Unix texts, absolute and relative
      {d + "/BBS/inbound/node1.zip", d + "/bbs/Inbound/Node1.Zip"},
      {"sub/deeper/x", "Sub/Deeper/x"},
      {"SUB\\DEEPER\\", "Sub/Deeper/"},
      {"plain.txt", "plain.txt"},
      {"a//b", "a/b"},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_TRUE(dos::host_path(c.text, &host)) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
  }
}

// The two names differ in case alone, so this needs a case-sensitive file system. Each request
// must get its own file, whichever one the directory lists first.
TEST_F(HostPathTest, ExactSpellingWinsOverOtherCase) {
  touch("name.txt", "lower");
  touch("NAME.TXT", "upper");
  std::string host;
  ASSERT_TRUE(dos::host_path("NAME.TXT", &host));
  EXPECT_EQ(host, "NAME.TXT");
  ASSERT_TRUE(dos::host_path("name.txt", &host));
  EXPECT_EQ(host, "name.txt");
}

// The first call finds no such entry and returns the spelling given. An answer remembered from it
// would still say LATER.TXT after the file exists as later.txt.
TEST_F(HostPathTest, NewEntriesAreSeenOnTheNextLookup) {
  std::string host;
  ASSERT_TRUE(dos::host_path("LATER.TXT", &host));
  EXPECT_EQ(host, "LATER.TXT");
  touch("later.txt");  // made outside this module
  ASSERT_TRUE(dos::host_path("LATER.TXT", &host));
  EXPECT_EQ(host, "later.txt");
}

TEST_F(HostPathTest, UnmappedDriveFailsAsMissing) {
  for (const char* text : {"Q:\\X.TXT", "q:x", "E:\\BBS\\"}) {
    std::string host = "unchanged";
    // Cleared before the call so that ENOENT can't be left over from an earlier one.
    errno = 0;
    EXPECT_FALSE(dos::host_path(text, &host)) << text;
    EXPECT_EQ(errno, ENOENT) << text;
    dos::File file;
    errno = 0;
    EXPECT_FALSE(dos::open_file(text, dos::OpenMode::kRead, dos::Share::kNoFlock, &file));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dos::file_exists(text));
  }
  EXPECT_TRUE(dos::drive_mapped('c'));
  EXPECT_TRUE(dos::drive_mapped('C'));
  EXPECT_FALSE(dos::drive_mapped('Q'));
  EXPECT_FALSE(dos::drive_mapped('E'));
  EXPECT_FALSE(dos::drive_mapped('1'));
}

TEST_F(HostPathTest, FilesOpenThroughTheirDosName) {
  dos::File file;
  ASSERT_TRUE(dos::open_file("C:\\BBS\\INBOUND\\NODE1.ZIP", dos::OpenMode::kRead,
                             dos::Share::kDenyNone, &file));
  dos::close_file(&file);
  ASSERT_TRUE(dos::open_file("C:\\BBS\\INBOUND\\FRESH.TXT", dos::OpenMode::kCreate,
                             dos::Share::kDenyNone, &file));
  dos::close_file(&file);
  // Looking under the existing spelling shows that the new file joined bbs/Inbound and that no
  // second BBS/INBOUND tree was made for it.
  EXPECT_TRUE(std::filesystem::exists("drive/bbs/Inbound/FRESH.TXT"));
}

// Dots inside a name or at its start are accepted, but a name made of dots alone is refused, "..."
// included. Both kinds of slash, the colon and an embedded NUL are refused too; that last name
// needs its explicit length 3, or the string would end after "a".
TEST(PlainFileName, RefusesNamesThatLeaveTheirDirectory) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"FILE.ZIP", true},   {".hidden", true},       {"a..b", true},
      {"NAME", true},       {"", false},             {".", false},
      {"..", false},        {"...", false},          {"a/b", false},
      {"..\\x", false},     {"a\\b", false},         {"C:X", false},
      {"/etc", false},      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::is_plain_file_name(c.name), c.plain) << '"' << c.name << '"';
  }
}

TEST(Characters, Cp437ToUtf8) {
  EXPECT_STREQ(dos::cp437_to_utf8(uint8_t(0x18)), "\u2191");
  EXPECT_STREQ(dos::cp437_to_utf8(uint8_t(0xB3)), "\u2502");
  EXPECT_STREQ(dos::cp437_to_utf8(uint8_t(0xE1)), "\u00DF");
  EXPECT_STREQ(dos::cp437_to_utf8(uint8_t('A')), "A");
  EXPECT_STREQ(dos::cp437_to_utf8(uint8_t(0x00)), " ");
  // The literal is split after \x81 because b and e are hex digits and would be read as part of
  // the escape. The length 7 counts one byte, "ber", the space and two line bytes.
  EXPECT_EQ(dos::cp437_to_utf8(std::string_view("\x81" "ber \xC4\xC4", 7)),
            "\u00FCber \u2500\u2500");
}

// The newlines sit at offsets 2 and 5. A size of 5 covers offsets 0 to 4 and so finds the one at
// 2, while a size of 6 just takes in the one at 5.
TEST(Characters, LastByteOfARange) {
  const std::string text = "ab\ncd\nef";
  const struct {
    size_t size;
    const char* found;  // nullptr: none
  } kCases[] = {{0, nullptr}, {2, nullptr}, {3, text.data() + 2}, {5, text.data() + 2},
                {6, text.data() + 5}, {text.size(), text.data() + 5}};
  for (const auto& c : kCases) {
    EXPECT_EQ(dos::find_last_byte(text.data(), c.size, '\n'), c.found) << c.size;
  }
  const std::string high = "x\xE9y\xE9z";  // bytes above 0x7F, whatever char's sign
  EXPECT_EQ(dos::find_last_byte(high.data(), high.size(), '\xE9'), high.data() + 3);
}

// Bytes above 0x7F are neither folded nor changed: in "abc\x81z" the letters on both sides are
// raised and 0x81 stays.
TEST(Characters, AsciiCaseOnly) {
  EXPECT_TRUE(dos::equal_ignore_case("Area Not In Use", "AREA NOT IN USE"));
  EXPECT_FALSE(dos::equal_ignore_case("\x81", "\x9A"));  // ü and Ü stay apart
  EXPECT_EQ(dos::ascii_upper(std::string_view("abc\x81z")), "ABC\x81Z");
}

}  // namespace
