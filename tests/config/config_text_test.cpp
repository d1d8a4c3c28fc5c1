// The text form of the configuration: exact round trips for awkward bytes
// and refusal of bad text with file, line and limit named.
#include "common/config_text.h"

#include <gtest/gtest.h>

namespace {

const char kCanonical[] =
    "[paths]\n"
    "msgbase_type = 2\n"
    "msgbase_path = C:\\BBS\\JAM\\FREQ\n"
    "netmail_dir = C:\\BBS\\NETMAIL\\\n"
    "inbound_dir = /srv/bbs/inbound/\n"
    "download_dir =\n"
    "filelist_dir = C:\\BBS\\LISTS\\\n"
    "log_file = C:\\BBS\\FREQ.LOG\n"
    "hudson_board = -32768\n"
    "own_address = 2:240/1234\n"
    "pastdue_days = 14\n"
    "daily_limit = 32767\n"
    "\n"
    "[area 1]\n"
    "filelist_name = NODE1.LST\n"
    "address = 2:240/1\n"
    "description = Hub; files = many\n"
    "hold_flag = N\n"
    "\n"
    "[area 200]\n"
    "filelist_name = LAST.LST\n"
    "address = 1:1/1.5\n"
    "description = \"\\x81ber \\x1B[1m \"\n"
    "hold_flag = Yes\n";

TEST(ConfigText, CanonicalTextRoundTrips) {
  ConfigText config;
  std::string error;
  ASSERT_TRUE(parse_config_text(kCanonical, "cfg.txt", &config, &error)) << error;
  EXPECT_EQ(config.paths.msgbase_path, "C:\\BBS\\JAM\\FREQ");
  EXPECT_EQ(config.paths.hudson_board, -32768);
  ASSERT_EQ(config.areas.size(), 2u);
  EXPECT_EQ(config.areas[0].slot, 0);
  EXPECT_EQ(config.areas[0].description, "Hub; files = many");
  EXPECT_EQ(config.areas[1].slot, 199);
  EXPECT_EQ(config.areas[1].description, "\x81" "ber \x1B[1m ");
  EXPECT_EQ(format_config_text(config), kCanonical);
}

TEST(ConfigText, AwkwardBytesSurviveTheText) {
  const std::string values[] = {
      "",
      " leading blank",
      "trailing blank ",
      "   ",
      "\"starts with a quote",
      "ends with a quote\"",
      "\"",
      "\"\"",
      "tab\there",
      "C:\\DIR\\ with blank ",
      "\\x41 is not an escape outside quotes",
      std::string("\x01\x7F\x80\xFF\xE1\xB3", 6),
      "; not a comment",
      "[not a section]",
      "key = value",
      std::string(40, '\\'),
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    ConfigText config;
    config.paths.own_address = value;
    NetworkEntry e;
    e.slot = 41;
    e.description = value;
    e.filelist_name = "X.LST";
    config.areas.push_back(e);
    const std::string text = format_config_text(config);
    ConfigText back;
    std::string error;
    ASSERT_TRUE(parse_config_text(text, "t", &back, &error)) << error << "\n" << text;
    EXPECT_EQ(back.paths.own_address, value);
    ASSERT_EQ(back.areas.size(), 1u);
    EXPECT_EQ(back.areas[0].description, value);
    EXPECT_EQ(format_config_text(back), text);
  }
}

TEST(ConfigText, LenientReading) {
  const char text[] =
      "  ; comment before anything\r\n"
      "[ PATHS ]\r\n"
      "\tDAILY_LIMIT\t=\t+7\t\r\n"
      "log_file=C:\\X.LOG\r\n"
      "[area   3]\n"
      "filelist_name =  \"A\\\\B\"  \n"
      "\n";
  ConfigText config;
  std::string error;
  ASSERT_TRUE(parse_config_text(text, "t", &config, &error)) << error;
  EXPECT_EQ(config.paths.daily_limit, 7);
  EXPECT_EQ(config.paths.log_file, "C:\\X.LOG");
  EXPECT_EQ(config.paths.netmail_dir, "");  // keys left out are empty
  ASSERT_EQ(config.areas.size(), 1u);
  EXPECT_EQ(config.areas[0].slot, 2);
  EXPECT_EQ(config.areas[0].filelist_name, "A\\B");
}

TEST(ConfigText, FullWidthValuesAreAccepted) {
  std::string text = "[paths]\nnetmail_dir = " + std::string(80, 'N') +
                     "\n[area 9]\nhold_flag = YES\ndescription = " +
                     std::string(40, 'D') + "\n";
  ConfigText config;
  std::string error;
  ASSERT_TRUE(parse_config_text(text, "t", &config, &error)) << error;
  EXPECT_EQ(config.paths.netmail_dir.size(), 80u);
  EXPECT_EQ(config.areas[0].description.size(), 40u);
}

struct Refusal {
  const char* text;
  const char* message;  // expected text of the error
};

TEST(ConfigText, BadTextIsRefusedWithFileLineAndLimit) {
  const std::string too_long_dir(81, 'A');
  const std::string too_long_desc(41, 'D');
  const Refusal cases[] = {
      {"[paths]\nnetmail_dir = " "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
       "in.txt:2: value of netmail_dir too long: 81 bytes (at most 80)"},
      {"[paths]\n[area 4]\ndescription = DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD\n",
       "in.txt:3: value of description too long: 41 bytes (at most 40)"},
      {"[paths]\n[area 4]\nhold_flag = \"YE\\x53S\"\n",
       "in.txt:3: value of hold_flag too long: 4 bytes (at most 3)"},
      {"[paths]\ndaily_limit = 32768\n",
       "in.txt:2: daily_limit out of range (-32768 to 32767)"},
      {"[paths]\npastdue_days = -32769\n",
       "in.txt:2: pastdue_days out of range (-32768 to 32767)"},
      {"[paths]\nhudson_board = 99999999999999999999\n",
       "in.txt:2: hudson_board out of range (-32768 to 32767)"},
      {"[paths]\ndaily_limit = 5 ; per day\n",
       "in.txt:2: daily_limit is not a number (whole number, -32768 to 32767)"},
      {"[paths]\nmsgbase_type =\n",
       "in.txt:2: msgbase_type is not a number (whole number, -32768 to 32767)"},
      {"[paths]\nnetmail_dirs = C:\\\n",
       "in.txt:2: unknown key netmail_dirs in [paths] (keys: msgbase_type, "
       "msgbase_path, netmail_dir, inbound_dir, download_dir, filelist_dir, "
       "log_file, hudson_board, own_address, pastdue_days, daily_limit)"},
      {"[paths]\n[area 1]\nslot = 3\n",
       "in.txt:3: unknown key slot in [area N] (keys: filelist_name, address, "
       "description, hold_flag)"},
      {"[paths]\n[areas 1]\n",
       "in.txt:2: unknown section [areas 1] (sections: [paths], [area 1] to [area 200])"},
      {"[paths]\n[area one]\n",
       "in.txt:2: unknown section [area one] (sections: [paths], [area 1] to [area 200])"},
      {"[paths]\n[area 1\n",
       "in.txt:2: section header without ']' ([paths] or [area N])"},
      {"[paths]\n[area 0]\n", "in.txt:2: area number 0 outside 1 to 200 (areas 1 to 200)"},
      {"[paths]\n[area 201]\n",
       "in.txt:2: area number 201 outside 1 to 200 (areas 1 to 200)"},
      {"[paths]\n[area 7]\n\n[area 7]\n",
       "in.txt:4: duplicate section [area 7] (first at line 2)"},
      {"[paths]\n[area 7]\n[area 007]\n",
       "in.txt:3: duplicate section [area 7] (first at line 2)"},
      {"[paths]\n[paths]\n", "in.txt:2: duplicate section [paths] (first at line 1)"},
      {"[paths]\nlog_file = a\nlog_file = b\n",
       "in.txt:3: duplicate key log_file (first at line 2)"},
      {"[paths]\nlog_file C:\\LOG\n", "in.txt:2: line without '=' (key = value)"},
      {"log_file = x\n[paths]\n",
       "in.txt:1: key log_file before any section (starts with [paths])"},
      {"; only a comment\n", "in.txt:1: no [paths] section (the file must have one)"},
      {"", "in.txt:1: no [paths] section (the file must have one)"},
      {"[paths]\nlog_file = M\xC3\xBCller\n",
       "in.txt:2: log_file: byte 0xC3 in a bare value (printable ASCII; other bytes "
       "as \\xHH inside double quotes)"},
      {"[paths]\nlog_file = a\tb\n",
       "in.txt:2: log_file: byte 0x09 in a bare value (printable ASCII; other bytes "
       "as \\xHH inside double quotes)"},
      {"[paths]\nlog_file = \"abc\n",
       "in.txt:2: log_file: quoted value without its closing double quote (\"...\" "
       "at the end of the line)"},
      {"[paths]\nlog_file = \"a\\qb\"\n",
       "in.txt:2: log_file: bad escape in a quoted value (\\\\ or \\xHH with two hex "
       "digits)"},
      {"[paths]\nlog_file = \"a\\x4\"\n",
       "in.txt:2: log_file: bad escape in a quoted value (\\\\ or \\xHH with two hex "
       "digits)"},
      {"[paths]\nlog_file = \"a\\x00b\"\n",
       "in.txt:2: log_file: byte 0x00 cannot be stored (it ends a text field)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigText config;
    std::string error;
    EXPECT_FALSE(parse_config_text(c.text, "in.txt", &config, &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(ConfigText, ShownListIsWhatTheDoorFinds) {
  NetworkList list;
  auto add = [&](int slot, const char* name) {
    NetworkEntry e;
    e.slot = int16_t(slot);
    e.filelist_name = name;
    insert_network_entry(&list, e);
  };
  add(4, "OLD.LST");
  add(4, "NEW.LST");  // inserted later: the one the door finds
  add(2, "area not in use");
  add(250, "FAR.LST");
  add(-1, "NEG.LST");
  std::vector<std::string> notes;
  ConfigText config = config_from_files(PathsRecord{}, list, &notes);
  ASSERT_EQ(config.areas.size(), 1u);
  EXPECT_EQ(config.areas[0].filelist_name, "NEW.LST");
  EXPECT_EQ(notes.size(), 3u);
}

TEST(ConfigText, NetworkImageHasAllSlots) {
  ConfigText config;
  NetworkEntry e;
  e.slot = 5;
  e.filelist_name = "SIX.LST";
  e.hold_flag = "Y";
  config.areas.push_back(e);
  const std::string image = network_file_image(config);
  ASSERT_EQ(image.size(), 200u * 133u);
  for (int slot = 0; slot < 200; ++slot) {
    std::string_view r = std::string_view(image).substr(slot * 133, 133);
    EXPECT_EQ(uint8_t(r[0]) | (uint8_t(r[1]) << 8), slot);
    const std::string name = slot == 5 ? "SIX.LST" : "AREA NOT IN USE";
    EXPECT_EQ(r.substr(2, name.size() + 1), std::string(name.c_str(), name.size() + 1));
  }
  EXPECT_EQ(image[5 * 133 + 122], 'Y');
}

}  // namespace
