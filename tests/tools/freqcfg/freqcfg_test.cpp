// The built freqcfg program: show/write round trips, refusals, usage.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/scratch_dir.h"

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class FreqcfgTest : public ScratchDirTest {
 protected:
  ProgramRun freqcfg(const std::vector<std::string>& args, const std::string& env = "") {
    std::string command = env + " " + shell_quote(std::string(FREQ_BIN_DIR) + "/freqcfg");
    for (const auto& a : args) command += " " + shell_quote(a);
    command += " >run.out 2>run.err";
    int raw = std::system(command.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_bytes("run.out");
    run.err = read_bytes("run.err");
    std::filesystem::remove("run.out");
    std::filesystem::remove("run.err");
    return run;
  }
  std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

const char kText[] =
    "[paths]\n"
    "msgbase_type = 1\n"
    "msgbase_path = C:\\BBS\\HUDSON\\\n"
    "netmail_dir = C:\\BBS\\NETMAIL\\\n"
    "inbound_dir = C:\\BBS\\INBOUND\\\n"
    "download_dir = C:\\BBS\\FILES\\FREQ\\\n"
    "filelist_dir = C:\\BBS\\LISTS\\\n"
    "log_file = C:\\BBS\\LOGS\\FREQ.LOG\n"
    "hudson_board = 42\n"
    "own_address = 2:240/1234.1\n"
    "pastdue_days = 30\n"
    "daily_limit = 3\n"
    "\n"
    "[area 1]\n"
    "filelist_name = HUB.LST\n"
    "address = 2:240/0\n"
    "description = \" The hub \\x01\"\n"
    "hold_flag = N\n"
    "\n"
    "[area 8]\n"
    "filelist_name = NODE8.LST\n"
    "address = 2:240/8\n"
    "description = Eight\n"
    "hold_flag = Y\n";

TEST_F(FreqcfgTest, WriteThenShowGivesTheTextAndTheBytesBack) {
  write_bytes("in.txt", kText);
  std::filesystem::create_directory("one");
  ProgramRun w = freqcfg({"write", "in.txt", "one"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(entries("one"), (std::vector<std::string>{"MOXEL_10.DAT", "MOXEL_10.PTH"}));

  // The bytes, checked against a hand-built layout.
  const std::string pth = read_bytes("one/MOXEL_10.PTH");
  Bytes expected_pth(528);
  expected_pth.int16(0, 1)
      .text(2, "C:\\BBS\\HUDSON\\")
      .text(82, "C:\\BBS\\NETMAIL\\")
      .text(162, "C:\\BBS\\INBOUND\\")
      .text(242, "C:\\BBS\\FILES\\FREQ\\")
      .text(322, "C:\\BBS\\LISTS\\")
      .text(402, "C:\\BBS\\LOGS\\FREQ.LOG")
      .int16(482, 42)
      .text(484, "2:240/1234.1")
      .int16(524, 30)
      .int16(526, 3);
  EXPECT_EQ(pth, expected_pth.data);
  const std::string dat = read_bytes("one/MOXEL_10.DAT");
  ASSERT_EQ(dat.size(), 200u * 133u);
  Bytes area1(133), area2(133), area8(133);
  area1.int16(0, 0).text(2, "HUB.LST").text(42, "2:240/0").text(82, " The hub \x01").text(122, "N");
  area2.int16(0, 1).text(2, "AREA NOT IN USE");
  area8.int16(0, 7).text(2, "NODE8.LST").text(42, "2:240/8").text(82, "Eight").text(122, "Y");
  EXPECT_EQ(dat.substr(0, 133), area1.data);
  EXPECT_EQ(dat.substr(133, 133), area2.data);
  EXPECT_EQ(dat.substr(7 * 133, 133), area8.data);

  ProgramRun s = freqcfg({"show", "one"});
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out, kText);
  EXPECT_EQ(s.err, "");

  // write of show's text: the same bytes.
  write_bytes("shown.txt", s.out);
  std::filesystem::create_directory("two");
  ASSERT_EQ(freqcfg({"write", "shown.txt", "two"}).status, 0);
  EXPECT_EQ(read_bytes("two/MOXEL_10.PTH"), pth);
  EXPECT_EQ(read_bytes("two/MOXEL_10.DAT"), dat);
}

TEST_F(FreqcfgTest, DefaultDirectoryAndDosDirectory) {
  write_bytes("in.txt", kText);
  ASSERT_EQ(freqcfg({"write", "in.txt"}).status, 0);
  EXPECT_EQ(freqcfg({"show"}).out, kText);

  std::filesystem::create_directories("drive/bbs");
  write_bytes("drive/bbs/moxel_10.pth", "old");
  write_bytes("drive/bbs/Moxel_10.Dat", "old");
  const std::string env = "FREQ_DRIVE_C=" + shell_quote((root_ / "drive").string());
  ProgramRun w = freqcfg({"write", "in.txt", "C:\\BBS\\"}, env);
  ASSERT_EQ(w.status, 0) << w.err;
  // Existing files in other letter case are replaced, not doubled.
  EXPECT_EQ(entries("drive/bbs"), (std::vector<std::string>{"Moxel_10.Dat", "moxel_10.pth"}));
  EXPECT_EQ(read_bytes("drive/bbs/moxel_10.pth").size(), 528u);
  EXPECT_EQ(freqcfg({"show", "c:\\bbs"}, env).out, kText);
}

TEST_F(FreqcfgTest, RefusalsWriteNothing) {
  write_bytes("MOXEL_10.PTH", "old paths");
  write_bytes("MOXEL_10.DAT", "old list");
  const std::string base = "[paths]\ndaily_limit = 3\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {base + "netmail_dir = " + std::string(81, 'X') + "\n",
       "bad.txt:3: value of netmail_dir too long: 81 bytes (at most 80)"},
      {base + "[area 2]\nfilelist_name = " + std::string(41, 'F') + "\n",
       "bad.txt:4: value of filelist_name too long: 41 bytes (at most 40)"},
      {base + "pastdue_days = 40000\n", "bad.txt:3: pastdue_days out of range (-32768 to 32767)"},
      {base + "pastdue_days = two\n",
       "bad.txt:3: pastdue_days is not a number (whole number, -32768 to 32767)"},
      {base + "colour = red\n", "bad.txt:3: unknown key colour in [paths] (keys: "},
      {base + "[door]\n", "bad.txt:3: unknown section [door] (sections: [paths], "},
      {base + "[area 3]\n[area 3]\n", "bad.txt:4: duplicate section [area 3] (first at line 3)"},
      {base + "[area 0]\n", "bad.txt:3: area number 0 outside 1 to 200 (areas 1 to 200)"},
      {base + "[area 1]\nhold_flag\n", "bad.txt:4: line without '=' (key = value)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_bytes("bad.txt", c.text);
    ProgramRun run = freqcfg({"write", "bad.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(read_bytes("MOXEL_10.PTH"), "old paths");
    EXPECT_EQ(read_bytes("MOXEL_10.DAT"), "old list");
    EXPECT_EQ(entries("."),
              (std::vector<std::string>{"MOXEL_10.DAT", "MOXEL_10.PTH", "bad.txt"}));
  }
}

TEST_F(FreqcfgTest, ShowWithoutPathsFileFails) {
  ProgramRun run = freqcfg({"show"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("MOXEL_10.PTH not found"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(FreqcfgTest, ShowOfForeignFilesNotesWhatTheDoorIgnores) {
  Bytes pth(300);  // short: the rest reads as zero
  pth.int16(0, 3).text(82, "C:\\NET\\");
  write_bytes("MOXEL_10.PTH", pth.data);
  Bytes r1(133), r2(133), r3(133);
  r1.int16(0, 4).text(2, "OLD.LST").text(125, "garbage!");
  r2.int16(0, 4).text(2, "NEW.LST");
  r3.int16(0, 2).text(2, "area not in use");
  write_bytes("MOXEL_10.DAT", r1.data + r2.data + r3.data + "xx");
  ProgramRun run = freqcfg({"show"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("netmail_dir = C:\\NET\\\n"), std::string::npos);
  EXPECT_NE(run.out.find("[area 5]\nfilelist_name = NEW.LST\n"), std::string::npos);
  EXPECT_EQ(run.out.find("OLD.LST"), std::string::npos);
  EXPECT_EQ(run.out.find("[area 3]"), std::string::npos);
  EXPECT_NE(run.err.find("300 bytes instead of 528"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("hidden by a later record"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("partial record"), std::string::npos) << run.err;
}

TEST_F(FreqcfgTest, UsageErrorsExitTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frobnicate"}, {"write"}, {"show", "a", "b"}, {"write", "a", "b", "c"}};
  for (const auto& args : cases) {
    ProgramRun run = freqcfg(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("usage: freqcfg"), std::string::npos);
  }
  ProgramRun help = freqcfg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("\\xHH"), std::string::npos);
}

TEST_F(FreqcfgTest, MissingTextFileOrDirectoryFails) {
  EXPECT_EQ(freqcfg({"write", "absent.txt"}).status, 1);
  write_bytes("in.txt", kText);
  ProgramRun run = freqcfg({"write", "in.txt", "no/such/dir"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("not a directory"), std::string::npos) << run.err;
}

}  // namespace
