// The text form of the configuration: exact round trips for awkward bytes
// and refusal of bad text with file, line and limit named.
#include "tools/freqcfg/config_text.h"
#include "platform/bytes/byte_order.h"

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
    EXPECT_EQ(le::load_u16(r.data()), slot);
    const std::string name = slot == 5 ? "SIX.LST" : "AREA NOT IN USE";
    EXPECT_EQ(r.substr(2, name.size() + 1), std::string(name.c_str(), name.size() + 1));
  }
  EXPECT_EQ(image[5 * 133 + 122], 'Y');
}

}  // namespace

namespace {

// Values the programs would refuse later are refused by the checked
// reading, at the line that gave them; what they accept passes.
TEST(CheckedConfigText, ValuesTheProgramsRefuseAreRefusedAtTheirLine) {
  const std::string good_paths = "[paths]\nmsgbase_type = 3\nown_address = 2:250/1\n";
  const Refusal cases[] = {
      {"[paths]\nmsgbase_type = 7\nown_address = 2:250/1\n",
       "in.txt:2: msgbase_type 7 is not a message base type (1 Hudson, 2 JAM, 3 stored "
       "*.MSG messages)"},
      {"[paths]\nmsgbase_type = 0\nown_address = 2:250/1\n",
       "in.txt:2: msgbase_type 0 is not a message base type (1 Hudson, 2 JAM, 3 stored "
       "*.MSG messages)"},
      {"[paths]\nown_address = 2:250/1\nmsgbase_type = -1\n",
       "in.txt:3: msgbase_type -1 is not a message base type (1 Hudson, 2 JAM, 3 stored "
       "*.MSG messages)"},
      {"; header\n[paths]\nown_address = 2:250/1\n",
       "in.txt:2: msgbase_type missing in [paths] (1 Hudson, 2 JAM, 3 stored *.MSG messages)"},
      {"[paths]\nmsgbase_type = 1\n",
       "in.txt:1: own_address missing in [paths] (zone:net/node or zone:net/node.point; "
       "zone 1 to 4095, net, node and point 0 to 65535)"},
      {"[paths]\nmsgbase_type = 1\nown_address = banana\n",
       "in.txt:3: own_address banana is not an address (zone:net/node or "
       "zone:net/node.point; zone 1 to 4095, net, node and point 0 to 65535)"},
      {"[paths]\nmsgbase_type = 1\nown_address =\n",
       "in.txt:3: own_address is empty (zone:net/node or zone:net/node.point; "
       "zone 1 to 4095, net, node and point 0 to 65535)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigText config;
    std::string error;
    EXPECT_FALSE(parse_checked_config_text(c.text, "in.txt", &config, &error));
    EXPECT_EQ(error, c.message);
  }

  struct Address {
    const char* text;
    bool own_ok;   // as own_address
    bool area_ok;  // as an area's address
  };
  const Address addresses[] = {
      {"2:250/1", true, true},
      {"2:250/1.5", true, true},
      {"4095:65535/65535.65535", true, true},
      {"1:0/0", true, true},
      {"0:250/1", false, false},       // zone 0
      {"4096:250/1", false, false},    // zone above 4095
      {"2:65536/1", false, false},
      {"2:250/65536", false, false},
      {"2:250/1.65536", false, false},
      {"250/1", false, true},          // own zone taken for an area
      {"250/1.7", false, true},
      {"2:250/1.", false, false},
      {"2:250/", false, false},
      {"2:/1", false, false},
      {":250/1", false, false},
      {"2:250/1@fidonet", false, false},
      {"2:250/1 x", false, false},
      {"2:250/000001", false, false},  // more than five digits
      {"2:250/-1", false, false},
      {"hello", false, false},
      {"2:250:1/1", false, false},
      {"2:250/1.5.6", false, false},
      {"00002:250/1", true, true},     // five digits with leading zeros
      {"2::250/1", false, false},      // no delimiter is skipped
      {"2:250//1", false, false},
      {"2:250/1..5", false, false},
      {"2:250/1/1", false, false},
      {"2:250/1:5", false, false},
      {"2:250.1", false, false},
      {"250/1@x.5", false, false},
      {"2:250", false, false},
      {"250", false, false},
      {"250/1.", false, false},
      {"/1", false, false},
  };
  for (const Address& a : addresses) {
    SCOPED_TRACE(a.text);
    ConfigText config;
    std::string error;
    const std::string own = "[paths]\nmsgbase_type = 2\nown_address = " +
                            std::string(a.text) + "\n";
    EXPECT_EQ(parse_checked_config_text(own, "t", &config, &error), a.own_ok) << error;
    if (!a.own_ok) {
      EXPECT_EQ(error.rfind("t:3: own_address ", 0), 0u) << error;
    }
    const std::string area = good_paths + "[area 9]\nfilelist_name = A.LST\n\naddress = " +
                             std::string(a.text) + "\n";
    EXPECT_EQ(parse_checked_config_text(area, "t", &config, &error), a.area_ok) << error;
    if (!a.area_ok) {
      EXPECT_EQ(error, "t:7: address " + std::string(a.text) +
                           " of [area 9] is not an address ([zone:]net/node[.point]; zone 1 "
                           "to 4095, net, node and point 0 to 65535)");
    }
  }

  // An area without an address, and every message base type, are accepted;
  // a syntax fault is reported before any value check.
  for (const char* type : {"1", "2", "3"}) {
    ConfigText config;
    std::string error;
    const std::string text = "[paths]\nmsgbase_type = " + std::string(type) +
                             "\nown_address = 2:250/1\n[area 1]\nfilelist_name = A.LST\n";
    EXPECT_TRUE(parse_checked_config_text(text, "t", &config, &error)) << error;
  }
  ConfigText config;
  std::string error;
  EXPECT_FALSE(parse_checked_config_text("[paths]\nmsgbase_type = 9\nbad line\n", "t", &config,
                                         &error));
  EXPECT_EQ(error, "t:3: line without '=' (key = value)");
}

}  // namespace
