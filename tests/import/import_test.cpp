// freqimp driven as a program in scratch installations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/bytes/byte_order.h"
#include "tests/import/hudson_base.h"
#include "tests/import/installation.h"
#include "tests/import/notices.h"

namespace import_test {
namespace {

const std::string kBanner = "\nFREQ MOXEL Importing Utility";
const std::string kEnd = "\nFile Importing Complete.....\n\n";

std::string purge_heading(int count) {
  return "\n\nChecking For Past Due File Requests......\nRecord Count Is : " +
         std::to_string(count) + "\n";
}

std::string arrival_lines(const std::string& padded_name, const std::string& caller) {
  return "\nRequested File " + padded_name + " Has Arrived For " + caller +
         "\nWriting Message to " + caller + " In Message Base";
}

// The whole output of a run of `count` records in which the one named
// `name` was delivered to `caller` and `left` records remain for the purge.
std::string one_delivery_output(int count, const std::string& name, const std::string& caller,
                                int left) {
  std::string padded = (name + std::string(12, ' ')).substr(0, 12);
  return kBanner + "\nRecord Count Is : " + std::to_string(count) +
         arrival_lines(padded, caller) + "\nRemoving " + name +
         " From Data File\nPacking Data File" + purge_heading(left) + kEnd;
}

bool dos_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(uint8_t(x)) == std::toupper(uint8_t(y));
         });
}

uint16_t u16(const std::string& bytes, size_t at) {
  return le::load_u16(bytes.data() + at);
}
uint32_t u32(const std::string& bytes, size_t at) {
  return le::load_u32(bytes.data() + at);
}

// --------------------------------------------------------- start and end

TEST(ImportRun, EmptyInstallationCreatesTheTableAndRunsThePurge) {
  Installation inst;
  inst.write_paths({});
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 0" + purge_heading(0) + kEnd);
  EXPECT_TRUE(fs::exists(inst.root() / "FILES.DBF"));
  EXPECT_TRUE(fs::exists(inst.root() / "FILES.CDX"));
}

TEST(ImportRun, MissingPathsFileEndsWithTwelveAfterOpeningTheTable) {
  Installation inst;
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.output,
            "\n\rFatal Error!\n\r MOXEL_10.PTH File Not Found!"
            "\n\rYou Must Run MOXELCFG.EXE First!");
  EXPECT_TRUE(fs::exists(inst.root() / "FILES.DBF"));
}

// ------------------------------------------------------------- arrivals

TEST(Arrivals, MixedCaseArrivalIsDeliveredListedNotifiedAndRemoved) {
  Installation inst;
  inst.write_paths({});
  inst.request("FILE.ZIP", "FILE.ZIP  12345  A file", "JOHN Q. PUBLIC");
  inst.request("OTHER.ZIP", "not here", "MARY-ANN O'NEIL");
  inst.arrive("file.zip", "zip bytes");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 2" +
                          arrival_lines("FILE.ZIP    ", "John Q. Public") +
                          "\nRemoving FILE.ZIP From Data File\nPacking Data File" +
                          purge_heading(1) + kEnd);
  // The copy is named as requested; the inbound copy is gone.
  EXPECT_EQ(read_file(inst.download() / "FILE.ZIP"), "zip bytes");
  EXPECT_FALSE(fs::exists(inst.download() / "file.zip"));
  EXPECT_FALSE(fs::exists(inst.inbound() / "file.zip"));
  std::string line = std::string("FILE.ZIP  12345  A file") + std::string(56, ' ') + "\n";
  EXPECT_EQ(read_file(inst.download() / "FILES.BBS"), line);
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"OTHER.ZIP"});
  EXPECT_EQ(inst.records().size(), 1u);  // packed
  // No temporary copy is left behind.
  for (const auto& entry : fs::directory_iterator(inst.download())) {
    EXPECT_TRUE(entry.path().filename() == "FILE.ZIP" ||
                entry.path().filename() == "FILES.BBS")
        << entry.path();
  }
}

TEST(Arrivals, DownloadCopyOfAnotherCaseIsReplacedAndListLinesAreCutTo79) {
  Installation inst;
  inst.write_paths({});
  write_file(inst.download() / "file.zip", "old");
  std::string desc(81, 'd');
  desc[78] = 'L';
  desc[79] = 'X';
  inst.request("FILE.ZIP", desc, "A");
  inst.arrive("FILE.ZIP", "new");
  ASSERT_EQ(inst.import().exit_code, 0);
  EXPECT_EQ(read_file(inst.download() / "FILE.ZIP"), "new");
  EXPECT_FALSE(fs::exists(inst.download() / "file.zip"));
  EXPECT_EQ(read_file(inst.download() / "FILES.BBS"), desc.substr(0, 79) + "\n");
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One arrived file serves every request waiting for it, whatever the
// message base: one copy, one FILES.BBS line, one notice to each caller who
// asked (a caller who asked twice gets one), every record removed. Requests
// for other files, and one written in other letter case, are unaffected or
// served alike.
TEST(Arrivals, OneArrivalServesEveryRequestWaitingForIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> requests;  // name, caller
    std::vector<std::string> noticed;                           // sorted
  };
  const Case cases[] = {
      {"two callers", {{"DUP.ZIP", "FIRST CALLER"}, {"DUP.ZIP", "SECOND CALLER"}},
       {"First Caller", "Second Caller"}},
      {"one caller twice", {{"DUP.ZIP", "JOHN Q. PUBLIC"}, {"DUP.ZIP", "JOHN Q. PUBLIC"}},
       {"John Q. Public"}},
      {"three records, one in lower case",
       {{"DUP.ZIP", "A CALLER"}, {"dup.zip", "B CALLER"}, {"DUP.ZIP", "A CALLER"}},
       {"A Caller", "B Caller"}},
  };
  for (int type : {1, 2, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", base type " + std::to_string(type));
      Installation inst;
      PathsFields p;
      seed_message_base(inst, &p, type);
      inst.write_paths(p);
      inst.request("OTHER.ZIP", "OTHER.ZIP  not here", "FIRST CALLER");
      for (const auto& [name, caller] : c.requests) inst.request(name, "DUP.ZIP  the file", caller);
      inst.arrive("DUP.ZIP", "the bytes");
      RunResult r = inst.import();
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(read_file(inst.download() / "DUP.ZIP"), "the bytes");
      EXPECT_FALSE(fs::exists(inst.inbound() / "DUP.ZIP"));
      EXPECT_EQ(read_file(inst.download() / "FILES.BBS"),
                "DUP.ZIP  the file" + std::string(62, ' ') + "\n");
      EXPECT_EQ(inst.live_names(), std::vector<std::string>{"OTHER.ZIP"});
      std::vector<std::string> noticed;
      for (const Notice& n : read_notices(inst, type)) {
        noticed.push_back(n.recipient);
        EXPECT_TRUE(dos_equal(n.subject, "DUP.ZIP")) << n.subject;
      }
      std::sort(noticed.begin(), noticed.end());
      EXPECT_EQ(noticed, c.noticed);
      int records = int(c.requests.size());
      EXPECT_EQ(count_of(r.output, "Has Arrived For"), records) << r.output;
      EXPECT_EQ(count_of(r.output, "\nWriting Message to"), int(c.noticed.size())) << r.output;
      EXPECT_EQ(count_of(r.output, " From Data File"), records) << r.output;
      // The next run finds nothing left to do.
      RunResult again = inst.import();
      EXPECT_EQ(again.output.find("Has Arrived"), std::string::npos) << again.output;
      EXPECT_EQ(read_notices(inst, type).size(), c.noticed.size());
    }
  }
}

// A file requested again after it was delivered (it is in the download
// directory and listed) is delivered again on its second arrival: the copy
// is replaced, the caller is told, and FILES.BBS keeps its one line for the
// file, also when the new request's list line differs.
TEST(Arrivals, AFileDeliveredAgainKeepsItsOneListLine) {
  Installation inst;
  inst.write_paths({});
  write_file(inst.download() / "FILES.BBS",
             "OLDER.ZIP  delivered long ago" + std::string(50, ' ') + "\n");
  inst.request("FILE.ZIP", "FILE.ZIP  first request", "JOHN Q. PUBLIC");
  inst.arrive("FILE.ZIP", "version 1");
  ASSERT_EQ(inst.import().exit_code, 0);
  const std::string listed = read_file(inst.download() / "FILES.BBS");
  EXPECT_EQ(count_of(listed, "\n"), 2);

  // A week later another caller asks again, under another spelling too.
  inst.request("FILE.ZIP", "FILE.ZIP  asked again, list line changed", "MARY-ANN O'NEIL");
  inst.request("file.zip", "file.zip  lower case", "SOMEONE ELSE");
  inst.arrive("file.zip", "version 2");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(read_file(inst.download() / "FILE.ZIP"), "version 2");
  EXPECT_EQ(read_file(inst.download() / "FILES.BBS"), listed);
  EXPECT_TRUE(inst.live_names().empty());
  EXPECT_TRUE(fs::exists(inst.messages() / "2.MSG"));
  EXPECT_TRUE(fs::exists(inst.messages() / "3.MSG"));
  EXPECT_FALSE(fs::exists(inst.messages() / "4.MSG"));
}

// Names are not held to DOS's 8.3 form: a 13-character F_NAME counts when
// a file of that whole name has arrived; the progress line shows 12 of it.
TEST(Arrivals, NamesLongerThanEightDotThreeCount) {
  Installation inst;
  inst.write_paths({});
  inst.request("LONGNAME1.TAR", "long", "U");
  inst.request("LONGNAME.TAR", "short form", "U");
  inst.arrive("longname1.tar", "l");
  inst.arrive("LONGNAME1.TAR.GZ", "other");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, one_delivery_output(2, "LONGNAME1.TAR", "U", 1));
  EXPECT_EQ(read_file(inst.download() / "LONGNAME1.TAR"), "l");
  EXPECT_TRUE(fs::exists(inst.inbound() / "LONGNAME1.TAR.GZ"));
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"LONGNAME.TAR"});
}

// Names that are not one plain file name never count, and nothing outside
// the inbound directory is touched; a directory of the requested name is
// not an arrival.
TEST(Arrivals, WildcardsPathsAndDirectoriesNeverCount) {
  Installation inst;
  inst.write_paths({});
  fs::create_directory(inst.root() / "OUTSIDE");
  write_file(inst.root() / "OUTSIDE" / "SECRET.TXT", "s");
  write_file(inst.root() / "SECRET.TXT", "s");
  inst.arrive("A.ZIP", "a");
  inst.arrive("FILE1.ZIP", "f");
  inst.arrive("*.ZIP", "literal star");
  fs::create_directory(inst.inbound() / "SUBDIR.ZIP");
  for (const char* name : {"*.ZIP", "FILE?.ZIP", "../SECRET.TXT", "..",
                           "C:SECRET.TXT", "OUTSIDE\\SECRET", "SUBDIR.ZIP", ""}) {
    inst.request(name, "d", "U");
  }
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.find("Has Arrived"), std::string::npos) << r.output;
  EXPECT_EQ(inst.live_names().size(), 8u);
  EXPECT_TRUE(fs::exists(inst.inbound() / "*.ZIP"));
  EXPECT_TRUE(fs::exists(inst.inbound() / "A.ZIP"));
  EXPECT_TRUE(fs::exists(inst.root() / "SECRET.TXT"));
  EXPECT_TRUE(fs::exists(inst.root() / "OUTSIDE" / "SECRET.TXT"));
  EXPECT_TRUE(fs::is_directory(inst.inbound() / "SUBDIR.ZIP"));
  EXPECT_EQ(std::distance(fs::directory_iterator(inst.download()),
                          fs::directory_iterator()), 0);
}

// A requested file named like the download directory's own list (remote
// file areas list their FILES.BBS too) would replace the list of every file
// delivered so far. It is left in the inbound directory with its record,
// and said so; the list and the other deliveries stay as they are.
TEST(Arrivals, AnArrivalNamedLikeTheDownloadListNeverReplacesIt) {
  for (const char* name : {"FILES.BBS", "files.bbs", "Files.Bbs"}) {
    SCOPED_TRACE(name);
    Installation inst;
    inst.write_paths({});
    const std::string list = "OLD.ZIP  delivered before" + std::string(54, ' ') + "\n";
    write_file(inst.download() / "FILES.BBS", list);
    inst.request(name, "the remote list", "U");
    inst.request("A.ZIP", "a", "U");
    inst.arrive("files.BBS", "the remote system's own list\r\n");
    inst.arrive("A.ZIP", "a");
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(std::string("\nRequested File ") + name +
                            " Is Not Taken: It Would Replace C:\\FILES\\FILES.BBS"),
              std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Removing " + std::string(name)), std::string::npos) << r.output;
    EXPECT_EQ(read_file(inst.download() / "FILES.BBS"), list + "a" + std::string(78, ' ') + "\n");
    EXPECT_EQ(read_file(inst.inbound() / "files.BBS"), "the remote system's own list\r\n");
    EXPECT_EQ(inst.live_names(), std::vector<std::string>{name});
    EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
  }
}

// A named pipe under a requested name is no arrived file: opening it to
// copy would wait for a writer for ever. It is reported, and file, record
// and the rest of the run stay as they are.
TEST(Arrivals, NamedPipeUnderARequestedNameNeverHangsTheRun) {
  Installation inst;
  inst.write_paths({});
  ASSERT_EQ(mkfifo((inst.inbound() / "PIPE.ZIP").c_str(), 0600), 0);
  inst.arrive("A.ZIP", "a");
  inst.request("PIPE.ZIP", "p", "U");
  inst.request("A.ZIP", "a", "U");
  RunResult r = inst.import("timeout 20 ");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\nUnable to copy C:\\INBOUND\\PIPE.ZIP To C:\\FILES\\PIPE.ZIP"),
            std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Has Arrived For U"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
  EXPECT_TRUE(fs::is_fifo(inst.inbound() / "PIPE.ZIP"));
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"PIPE.ZIP"});
}

// Damaged fields: the run finishes, nothing is lost that could be kept.
TEST(Arrivals, DamagedRecordsAreHandledWithoutLoss) {
  Installation inst;
  PathsFields p;
  p.pastdue_days = 30000;  // nothing ages out in this run
  inst.write_paths(p);
  std::string user34;
  for (int i = 0; i < 34; ++i) user34 += "\\x" + std::string(i % 2 ? "e9" : "c4");
  inst.request("HIGH.ZIP", "d", user34);
  inst.request("DATE.ZIP", "d", "U", "--date-text '#$%&x!'");
  inst.request("     ", "blank name", "U");
  inst.arrive("HIGH.ZIP", "h");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  std::string raw34;
  for (int i = 0; i < 34; ++i) raw34 += char(i % 2 ? 0xe9 : 0xc4);
  EXPECT_NE(r.output.find("Has Arrived For " + raw34), std::string::npos);
  EXPECT_TRUE(fs::exists(inst.download() / "HIGH.ZIP"));
  std::string msg = read_file(inst.messages() / "1.MSG");
  ASSERT_GE(msg.size(), 190u);
  EXPECT_EQ(msg.substr(36, 34), raw34);
  EXPECT_NE(r.output.find("\nRequest By U For File DATE.ZIP Has An Unreadable Date \"#$%&x!\""),
            std::string::npos) << r.output;
  EXPECT_EQ(inst.live_names().size(), 2u);  // the blank name and DATE.ZIP stay
}

// A character field holding a NUL (written by another xBase program, or
// damaged) ends there, as a text copied out of a field always does: the
// request still matches its arrival, and no NUL or the bytes after it reach
// the console, FILES.BBS or the notice.
TEST(Arrivals, FieldTextsEndAtTheirFirstNul) {
  struct Case {
    const char* name;
    const char* desc;
    const char* user;
  };
  const Case cases[] = {
      {"FILE.ZIP\\x00X", "DESC", "JOHN"},
      {"FILE.ZIP", "DESC\\x00JUNK", "JOHN"},
      {"FILE.ZIP", "DESC", "JOHN\\x00JUNK"},
      {"FILE.ZIP\\x00\\x00\\x00\\x00\\x00", "DESC\\x00", "JOHN\\x00\\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.desc + " " + c.user);
    Installation inst;
    inst.write_paths({});
    inst.request(c.name, c.desc, c.user);
    inst.arrive("FILE.ZIP", "z");
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, one_delivery_output(1, "FILE.ZIP", "John", 0));
    EXPECT_EQ(read_file(inst.download() / "FILES.BBS"), "DESC" + std::string(75, ' ') + "\n");
    std::string msg = read_file(inst.messages() / "1.MSG");
    ASSERT_GE(msg.size(), 190u);
    EXPECT_EQ(msg.substr(36, 5), std::string("John\0", 5));
    EXPECT_EQ(msg.substr(72, 9), std::string("FILE.ZIP\0", 9));
    EXPECT_NE(msg.find("\r\rDESC" + std::string(68, ' ') + "\r\r"), std::string::npos);
    EXPECT_TRUE(inst.live_names().empty());
  }
}

// ------------------------------------------------------ problem directories

TEST(Problems, MissingDownloadDirectoryKeepsFileAndRecordAndGoesOn) {
  Installation inst;
  PathsFields p;
  p.download_dir = "C:\\NOWHERE\\";
  inst.write_paths(p);
  inst.request("A.ZIP", "a", "U");
  inst.request("B.ZIP", "b", "U");
  inst.arrive("A.ZIP", "a");
  inst.arrive("B.ZIP", "b");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("\nUnable to copy C:\\INBOUND\\A.ZIP To C:\\NOWHERE\\A.ZIP"),
            std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\nUnable to copy C:\\INBOUND\\B.ZIP To C:\\NOWHERE\\B.ZIP"),
            std::string::npos);
  EXPECT_NE(r.output.find(purge_heading(2)), std::string::npos);
  EXPECT_TRUE(fs::exists(inst.inbound() / "A.ZIP"));
  EXPECT_TRUE(fs::exists(inst.inbound() / "B.ZIP"));
  EXPECT_EQ(inst.live_names().size(), 2u);
  EXPECT_FALSE(fs::exists(inst.messages() / "1.MSG"));
}

// A write that falls short (the file size limit stands in for a full disk).
TEST(Problems, FullDownloadDiskKeepsFileAndRecordAndLeavesNoPartialCopy) {
  Installation inst;
  inst.write_paths({});
  inst.request("BIG.ZIP", "big", "U");
  inst.request("SMALL.ZIP", "small", "U");
  inst.arrive("BIG.ZIP", std::string(3 << 20, 'b'));
  inst.arrive("SMALL.ZIP", "s");
  RunResult r = inst.import("trap '' XFSZ; ulimit -f 1024; ");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("\nUnable to copy C:\\INBOUND\\BIG.ZIP To C:\\FILES\\BIG.ZIP"),
            std::string::npos) << r.output;
  EXPECT_EQ(read_file(inst.inbound() / "BIG.ZIP").size(), size_t(3 << 20));
  EXPECT_FALSE(fs::exists(inst.download() / "BIG.ZIP"));
  EXPECT_FALSE(fs::exists(inst.download() / ".freqimp-BIG.ZIP.tmp"));
  EXPECT_TRUE(fs::exists(inst.download() / "SMALL.ZIP"));
  EXPECT_EQ(inst.live_names(), std::vector<std::string>{"BIG.ZIP"});
}

TEST(Problems, MissingInboundDirectoryIsReportedAndNothingIsRemoved) {
  Installation inst;
  PathsFields p;
  p.inbound_dir = "C:\\NOINBOUND\\";
  inst.write_paths(p);
  inst.request("A.ZIP", "a", "U");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("Inbound directory C:\\NOINBOUND\\ not found"),
            std::string::npos) << r.output;
  EXPECT_EQ(inst.live_names().size(), 1u);
}

// The inbound directory exists but cannot be read: said so, nothing is
// taken or removed, the purge still runs. As root the utility is run as
// nobody, for whom the directory is closed.
TEST(Problems, UnreadableInboundDirectoryIsReportedAndNothingIsRemoved) {
  Installation inst;
  inst.write_paths({});
  inst.request("A.ZIP", "a", "U");
  inst.arrive("A.ZIP", "a");
  std::string prefix;
  if (geteuid() == 0) {
    if (system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv missing";
    if (system(("setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                quoted(std::string(FREQ_BIN_DIR) + "/freqimp") + " --version >/dev/null 2>&1")
                   .c_str()) != 0)
      GTEST_SKIP() << "user nobody cannot run the programs where they were built (a directory "
                      "on their path is closed to other users)";
    std::string root = quoted(inst.root().string());
    ASSERT_EQ(system(("chmod 755 " + root + " && chown -R nobody " + root + " && chown root " +
                      quoted(inst.inbound().string())).c_str()), 0);
    prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  fs::permissions(inst.inbound(), fs::perms::owner_write | fs::perms::owner_exec);
  RunResult r = inst.import(prefix);
  fs::permissions(inst.inbound(), fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 1" +
                          "\nInbound directory C:\\INBOUND\\ cannot be read (Permission "
                          "denied): no arrivals taken" +
                          purge_heading(1) + kEnd);
  EXPECT_TRUE(fs::exists(inst.inbound() / "A.ZIP"));
  EXPECT_EQ(inst.live_names().size(), 1u);
}

// FILES.BBS that cannot be opened (here a directory of that name): the line
// is skipped without a word, the rest of the delivery goes on.
TEST(Problems, UnopenableFilesBbsIsSkippedSilently) {
  Installation inst;
  inst.write_paths({});
  fs::create_directory(inst.download() / "FILES.BBS");
  inst.request("A.ZIP", "a", "U");
  inst.arrive("A.ZIP", "a");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 1" + arrival_lines("A.ZIP       ", "U") +
                          "\nRemoving A.ZIP From Data File\nPacking Data File" +
                          purge_heading(0) + kEnd);
  EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
  EXPECT_TRUE(fs::exists(inst.messages() / "1.MSG"));
}

// The stored-message directory is a regular file: the notice cannot be
// created, the run ends with 1; the file was delivered, the record stays.
TEST(Problems, UnwritableMessageDirectoryEndsWithOne) {
  Installation inst;
  PathsFields p;
  p.msgbase_path = "C:\\MSGFILE\\";
  write_file(inst.root() / "MSGFILE", "not a directory");
  inst.write_paths(p);
  inst.request("A.ZIP", "a", "U");
  inst.request("B.ZIP", "b", "U");
  inst.arrive("A.ZIP", "a");
  inst.arrive("B.ZIP", "b");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 2" + arrival_lines("A.ZIP       ", "U") +
                          "\nI was unable to create message file!\n");
  EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
  EXPECT_FALSE(fs::exists(inst.inbound() / "A.ZIP"));
  EXPECT_TRUE(fs::exists(inst.inbound() / "B.ZIP"));
  EXPECT_EQ(inst.live_names().size(), 2u);
}

// ------------------------------------------------------- message bases

TEST(Notices, InvalidMessageBaseTypesStillDeliverAndRemove) {
  for (int16_t type : {int16_t(0), int16_t(4), int16_t(-1)}) {
    Installation inst;
    PathsFields p;
    p.msgbase_type = type;
    inst.write_paths(p);
    inst.request("A.ZIP", "a", "JOE");
    inst.arrive("A.ZIP", "a");
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 1" + arrival_lines("A.ZIP       ", "Joe") +
                            "\nInvalid Message Base Type: " + std::to_string(type) + "\n" +
                            "\nUse MOXELCFG.EXE To Correct The Problem\n" +
                            "\nRemoving A.ZIP From Data File\nPacking Data File" +
                            purge_heading(0) + kEnd);
    EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
    EXPECT_TRUE(fs::exists(inst.download() / "FILES.BBS"));
    EXPECT_FALSE(fs::exists(inst.inbound() / "A.ZIP"));
  }
}

// The fixed waits happen (scaled down here by FREQ_WAIT_SCALE 0.1): 3000 ms
// per arrival for an invalid message-base type, 4500 ms for a missing
// paths file.
TEST(Notices, ConfigurationErrorsWaitTheirFixedTimes) {
  struct Case {
    int16_t type;
    bool paths_file;
    int arrivals;
    double seconds;  // at scale 0.1
  };
  for (Case c : {Case{5, true, 2, 0.6}, Case{0, false, 1, 0.45}}) {
    Installation inst;
    PathsFields p;
    p.msgbase_type = c.type;
    if (c.paths_file) inst.write_paths(p);
    for (int i = 0; i < c.arrivals; ++i) {
      std::string name = "F" + std::to_string(i) + ".ZIP";
      inst.request(name, "f", "U");
      inst.arrive(name, "f");
    }
    inst.set_wait_scale("0.1");
    auto start = std::chrono::steady_clock::now();
    RunResult r = inst.import();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exit_code, c.paths_file ? 0 : 12);
    EXPECT_GE(took.count(), c.seconds) << r.output;
  }
}

// A Hudson or JAM notice that cannot be written is reported by its writer;
// the file is delivered all the same and the record goes.
TEST(Notices, FailedHudsonAndJamNoticesAreReportedAndTheRecordGoes) {
  struct Case {
    int16_t type;
    const char* msgbase_path;
    std::string report;  // begins the writer's text
  };
  for (const Case& c : {Case{1, "C:\\NOHUDSON\\", "\nUnable to open MSGINFO.BBS.\nRemoving"},
                        Case{2, "C:\\NOJAM\\FREQ",
                             "\nUnable to create messagebase: C:\\NOJAM\\FREQ, code: "}}) {
    SCOPED_TRACE(c.type);
    Installation inst;
    PathsFields p;
    p.msgbase_type = c.type;
    p.msgbase_path = c.msgbase_path;
    inst.write_paths(p);
    inst.request("A.ZIP", "a", "JOE");
    inst.arrive("A.ZIP", "a");
    RunResult r = inst.import();
    EXPECT_EQ(r.exit_code, 0);
    std::string head = kBanner + "\nRecord Count Is : 1" + arrival_lines("A.ZIP       ", "Joe");
    EXPECT_EQ(r.output.substr(0, head.size() + c.report.size()), head + c.report) << r.output;
    if (c.type == 2) {
      EXPECT_NE(r.output.find("\nWrite to jam failed errno = "), std::string::npos);
    }
    std::string tail = "\nRemoving A.ZIP From Data File\nPacking Data File" + purge_heading(0) + kEnd;
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
    EXPECT_TRUE(fs::exists(inst.download() / "A.ZIP"));
    EXPECT_FALSE(fs::exists(inst.inbound() / "A.ZIP"));
    EXPECT_TRUE(inst.live_names().empty());
  }
}

TEST(Notices, StoredMessageNoticeBytes) {
  Installation inst;
  PathsFields p;
  p.own_address = "2:250/1.5";
  inst.write_paths(p);
  inst.request("FILE.ZIP", "FILE.ZIP  the list line", "JOHN Q. PUBLIC");
  inst.arrive("FILE.ZIP", "z");
  ASSERT_EQ(inst.import().exit_code, 0);
  std::string msg = read_file(inst.messages() / "1.MSG");
  ASSERT_GE(msg.size(), 190u);
  EXPECT_STREQ(msg.c_str(), "FREQ MOXEL");
  EXPECT_STREQ(msg.c_str() + 36, "John Q. Public");
  EXPECT_STREQ(msg.c_str() + 72, "FILE.ZIP");
  EXPECT_EQ(u16(msg, 186), 0x0101);
  EXPECT_EQ(u16(msg, 178), 2);    // orig zone
  EXPECT_EQ(u16(msg, 172), 250);  // orig net
  EXPECT_EQ(u16(msg, 182), 5);    // orig point
  std::string body = msg.substr(190);
  EXPECT_NE(body.find("\x01" "FMPT 5\r\n"), std::string::npos);
  EXPECT_EQ(body.find("INTL"), std::string::npos);
  std::string text =
      "The file mentioned on the subject line has arrived on this system\r"
      "and is ready to download at your convenience.\r\r" +
      (std::string("FILE.ZIP  the list line") + std::string(49, ' ')) +
      "\r\r--- FREQ MOXEL v1.00\r";
  ASSERT_GE(body.size(), text.size());
  EXPECT_EQ(body.substr(body.size() - text.size()), text);
}

TEST(Notices, JamNoticeIsAppendedToANewBase) {
  Installation inst;
  PathsFields p;
  p.msgbase_type = 2;
  p.msgbase_path = "C:\\JAM\\FREQ";
  fs::create_directory(inst.root() / "JAM");
  inst.write_paths(p);
  inst.request("A.ZIP", "a", "JOHN PUBLIC");
  inst.request("B.ZIP", "b", "JOHN PUBLIC");
  inst.arrive("A.ZIP", "a");
  inst.arrive("B.ZIP", "b");
  RunResult r = inst.import();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string jhr = read_file(inst.root() / "JAM" / "FREQ.jhr");
  std::string jdx = read_file(inst.root() / "JAM" / "FREQ.jdx");
  std::string jdt = read_file(inst.root() / "JAM" / "FREQ.jdt");
  ASSERT_GE(jhr.size(), 1024u + 76u);
  EXPECT_EQ(jhr.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(u32(jhr, 12), 2u);  // ActiveMsgs
  EXPECT_EQ(jdx.size(), 16u);
  EXPECT_EQ(jdt.size(), 2 * 154u);
  EXPECT_EQ(jdt.find('\n'), std::string::npos);
  // The first message's subfields: subject A.ZIP, sender, receiver.
  std::string first = jhr.substr(1024);
  EXPECT_EQ(u32(first, 48), 1u);  // MsgNum
  EXPECT_NE(first.find("A.ZIP"), std::string::npos);
  EXPECT_NE(first.find("John Public"), std::string::npos);
  EXPECT_NE(jhr.find("B.ZIP"), std::string::npos);
}

TEST(Notices, HudsonNoticeIsAppendedToTheBase) {
  Installation inst;
  PathsFields p;
  p.msgbase_type = 1;
  p.msgbase_path = "C:\\HUDSON\\";
  p.hudson_board = 3;
  fs::path base = inst.root() / "HUDSON";
  fs::create_directory(base);
  hudson_test::make_empty_base(base);
  write_file(inst.root() / "msg.txt", "Hello @SYSOP@\r");
  inst.write_paths(p);
  inst.request("A.ZIP", "a", "JOHN PUBLIC");
  inst.request("B.ZIP", "b", "MARY-ANN O'NEIL");
  inst.arrive("A.ZIP", "a");
  inst.arrive("b.zip", "b");
  RunResult r = inst.import();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The base as a reader of the published layout sees it: consistent, two
  // messages on board 3, in arrival order.
  std::vector<std::string> problems;
  hudson_test::Base read = hudson_test::read_base(base, &problems);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_EQ(read.highest, 2);
  EXPECT_EQ(read.total, 2);
  EXPECT_EQ(read.board_counts[2], 2);
  ASSERT_EQ(read.messages.size(), 2u);
  const std::string text =
      "Hello The Main Dude\r\r\r... This message automatically generated by Freq Moxel\r";
  const char* callers[] = {"John Public", "Mary-ann O'neil"};
  const char* subjects[] = {"A.ZIP", "B.ZIP"};
  for (int i = 0; i < 2; ++i) {
    const hudson_test::Message& m = read.messages[size_t(i)];
    EXPECT_EQ(m.number, i + 1);
    EXPECT_EQ(m.board, 3);
    EXPECT_EQ(m.attribute, 0x48);
    EXPECT_EQ(m.recipient, callers[i]);
    EXPECT_EQ(m.sender, "FREQ MOXEL");
    EXPECT_EQ(m.subject, subjects[i]);
    EXPECT_EQ(m.text.substr(0, text.size()), text);
  }
  EXPECT_FALSE(fs::exists(inst.inbound() / "A.ZIP"));
  EXPECT_FALSE(fs::exists(inst.root() / "msg.tx0"));  // working file removed
}

// ------------------------------------------------------------ past due

// Requests written today (or on the day given), the run's clock moved
// (libfaketime, or the test clock): pastdue_days 7.
TEST(PastDue, EdgesOfTheAgeLimit) {
  constexpr long kDay = 86400;
  struct Case {
    long shift;        // the run's clock from now, when `at` is null
    const char* at;    // the run's clock (local time)
    const char* date;  // freqreq option for F_DATE; "" = today
    bool goes;
  };
  const Case cases[] = {
      {6 * kDay, nullptr, "", false},               // 6 days old stays
      {7 * kDay, nullptr, "", true},                // 7 days old goes
      {0, nullptr, "", false},                      // written today
      {-3 * kDay, nullptr, "", false},              // clock set back: future F_DATE
      {0, nullptr, "--date 0", true},               // F_DATE 0 is day 0: goes at once
      {0, "1970-01-05 12:00:00", "--date 0", false},  // ...unless today < 7
      {0, "1970-01-08 12:00:00", "--date 0", true},   // day 7: age 7
  };
  for (const Case& c : cases) {
    std::string clock = clock_prefix(c.at, c.shift);
    SCOPED_TRACE(clock + c.date);
    Installation inst;
    inst.write_paths({});
    inst.request("TODAY.ZIP", "t", "OLD CALLER", c.date);
    RunResult r = inst.import(clock);
    EXPECT_EQ(r.exit_code, 0);
    std::string removal =
        "\nRequest By OLD CALLER For File TODAY.ZIP Is Past Due, Removing"
        "\n1 Past Due File Requests Were Deleted.\nPacking Data File";
    EXPECT_EQ(r.output, kBanner + "\nRecord Count Is : 1" + purge_heading(1) +
                            (c.goes ? removal : "") + kEnd);
    EXPECT_EQ(inst.live_names().size(), c.goes ? 0u : 1u);
  }
}

TEST(PastDue, FutureDatesStayAndDayZeroGoes) {
  Installation inst;
  inst.write_paths({});
  long today = long(time(nullptr) / 86400);
  inst.request("FUTURE.ZIP", "f", "U", "--date " + std::to_string(today + 3));
  inst.request("ZERO.ZIP", "z", "U", "--date 0");
  inst.request("BLANK.ZIP", "b", "U", "--date-text ' '");
  inst.request("SIX.ZIP", "s", "U", "--date " + std::to_string(today - 6));
  inst.request("SEVEN.ZIP", "s", "U", "--date " + std::to_string(today - 7));
  inst.request("GARBAGE.ZIP", "g", "U", "--date-text '#$%&x!'");
  RunResult r = inst.import();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("\nRequest By U For File GARBAGE.ZIP Has An Unreadable Date "
                          "\"#$%&x!\", Taken As Day 0"
                          "\nRequest By U For File GARBAGE.ZIP Is Past Due, Removing"),
            std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n4 Past Due File Requests Were Deleted.\nPacking Data File"),
            std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Unreadable Date \"\""), std::string::npos);  // blank is day 0
  std::vector<std::string> left = inst.live_names();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"FUTURE.ZIP", "SIX.ZIP"}));
}

// Past 2038 and past the turn of the 16-bit day numbers (day 32767 is
// 2059-09-18, the day after is -32768) ages are counted as before: the
// run's clock is the OS layer's test clock, so this runs on every host.
TEST(PastDue, AgesCountPast2038AndAcrossTheTurnOfTheDayNumbers) {
  struct Case {
    int64_t clock;  // seconds since 1970 for the run (an hour into the day)
    int today;
    std::vector<std::pair<int, bool>> requests;  // F_DATE, goes
  };
  const Case cases[] = {
      {int64_t(25627) * 86400 + 3600, 25627, {{25620, true}, {25621, false}, {25627, false}}},
      {int64_t(32769) * 86400 + 3600, -32767,
       {{32762, true}, {32763, false}, {-32768, false}, {32767, false}, {-32767, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    Installation inst;
    inst.write_paths({});
    std::vector<std::string> staying;
    for (const auto& [date, goes] : c.requests) {
      std::string name = "D" + std::to_string(date + 40000) + ".ZIP";
      inst.request(name, "d", "U", "--date " + std::to_string(date));
      if (!goes) staying.push_back(name);
    }
    RunResult r = inst.import("FREQ_TEST_TIME=" + std::to_string(c.clock) + " ");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> left = inst.live_names();
    std::sort(left.begin(), left.end());
    std::sort(staying.begin(), staying.end());
    EXPECT_EQ(left, staying) << r.output;
  }
}

}  // namespace
}  // namespace import_test
