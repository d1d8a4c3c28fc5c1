// Stored netmail messages: the exact bytes the mailer and the message
// readers take, the numbering scan, and the program ends on failure.
#include "common/network_list.h"
#include "common/stored_message.h"
#include "platform/bytes/byte_order.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::time_t kWhen = 1000000000;  // 2001-09-09 01:46:40 UTC
// The thirteen 16-bit numbers start at 164, so the header ends at 164 + 26 = 190 and the message
// text follows at once.
constexpr size_t kHeader = 190;

// A file that cannot be opened yields an empty string, so callers see a missing file as a content
// mismatch and not as an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The single byte is no valid message; the numbering scan has to work from names alone.
void touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

// There is no bounds check: the caller must know that offset + 2 lies within the image.
uint16_t u16(const std::string& image, size_t offset) {
  return le::load_u16(image.data() + offset);
}

// A NUL-terminated header text field.
std::string text_field(const std::string& image, size_t offset, size_t width) {
  // Without a NUL the failure is recorded and the whole field is returned, so the caller's own
  // comparison still runs and shows the content.
  std::string field = image.substr(offset, width);
  size_t nul = field.find('\0');
  EXPECT_NE(nul, std::string::npos) << "field at " << offset << " has no NUL";
  return field.substr(0, nul);
}

// The numbers of the header, in the order of the FTS-0001 layout.
struct HeaderNumbers {
  // The declaration order matters: the expected values below are written as plain lists in this
  // order. Nodes are stored destination first, nets origin first.
  uint16_t times_read, dest_node, orig_node, cost, orig_net, dest_net, dest_zone, orig_zone,
      dest_point, orig_point, reply_to, attribute, next_reply;
  // Compares all thirteen numbers, so one EXPECT_EQ covers the numeric part of the header.
  bool operator==(const HeaderNumbers&) const = default;
};

HeaderNumbers header_numbers(const std::string& image) {
  HeaderNumbers h;
  // The table must list the members in file order, because the loop takes the offset from the
  // index alone.
  uint16_t* fields[] = {&h.times_read, &h.dest_node, &h.orig_node,  &h.cost,
                        &h.orig_net,   &h.dest_net,  &h.dest_zone,  &h.orig_zone,
                        &h.dest_point, &h.orig_point, &h.reply_to,  &h.attribute,
                        &h.next_reply};
  // The date field ends at 144 + 20 = 164, where the numbers begin. Index 11, the attribute, is
  // read from 164 + 22 = 186.
  for (size_t i = 0; i < 13; ++i) *fields[i] = u16(image, 164 + 2 * i);
  return h;
}

// Gives each test a new empty directory, so message numbers start from 1, and removes it with
// everything in it afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message date is written in local time; with UTC fixed, kWhen gives the same text on
    // every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/freq-msg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_text() const { return dir_.string() + "/"; }
  fs::path dir_;
};

}  // namespace

// ------------------------------------------------------------ exact bytes

struct RequestCase {
  const char* name;
  const char* own;
  const char* destination;
  // Kept as the configured text, so the cases also run through hold_flag_holds: "y" and "Yes"
  // hold, "N" and the empty text do not.
  const char* hold_flag;
  // The number the message would be stored under; it enters the image through the MSGID line.
  int32_t number;
  HeaderNumbers numbers;
  // In the values, "\x01" stands apart from "FMPT" because a hex escape takes every hex digit
  // after it, and F is one. MSGID, INTL and TOPT start with letters that are not hex digits.
  const char* control_lines;
};

TEST(RequestMessageImage, ExactBytesAfterTheHeaderAndHeaderNumbers) {
  // The MSGID number is the time multiplied by number + 1, kept in 32 bits: number 7 gives
  // 8000000000 - 4294967296 = 3705032704, or dcd65000. Attribute 0x0983 is private, crash,
  // kill/sent, local and file request; 0x0B81 has hold in place of crash.
  const RequestCase cases[] = {
      {"point to a node of the same zone: FMPT only", "2:250/1.5", "2:250/9", "N", 7,
       {0, 9, 1, 0, 250, 250, 2, 2, 0, 5, 0, 0x0983, 0},
       "\x01MSGID: 2:250/1.5 dcd65000\r\n\x01" "FMPT 5\r\n"},
      {"other zone: INTL with both points written", "1:100/2", "2:250/9", "y", 0,
       {0, 9, 2, 0, 100, 250, 2, 1, 0, 0, 0, 0x0B81, 0},
       "\x01MSGID: 1:100/2.0 3b9aca00\r\n\x01INTL 2:250/9.0 1:100/2.0\r\n"},
      {"points on both sides and another zone", "1:100/2.3", "2:250/9.4", "Yes", 1,
       {0, 9, 2, 0, 100, 250, 2, 1, 4, 3, 0, 0x0B81, 0},
       "\x01MSGID: 1:100/2.3 77359400\r\n\x01" "FMPT 3\r\n\x01TOPT 4\r\n"
       "\x01INTL 2:250/9.4 1:100/2.3\r\n"},
      {"empty hold flag means crash", "2:250/1", "2:250/9", "", 12,
       {0, 9, 1, 0, 250, 250, 2, 2, 0, 0, 0, 0x0983, 0},
       "\x01MSGID: 2:250/1.0 06dc4200\r\n"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = request_message_image(
        c.own, {"FILES.ZIP", c.destination, hold_flag_holds(c.hold_flag)}, c.number, kWhen);
    // Stops the test before header_numbers reads past the end of an image that is too short.
    ASSERT_GT(image.size(), kHeader);
    EXPECT_EQ(header_numbers(image), c.numbers);
    // Comparing everything to the end of the image also proves that nothing follows the tear line.
    EXPECT_EQ(image.substr(kHeader),
              std::string(c.control_lines) + "Thank you for the file.\r\r--- FREQ MOXEL v1.00\r");
  }
}

TEST(RequestMessageImage, HeaderTextsAndDate) {
  // This test stands outside ScratchTest and compares the date, so it sets the time zone itself.
  setenv("TZ", "UTC", 1);
  tzset();
  std::string image = request_message_image("2:250/1", {"NODELIST.Z99", "2:250/9", false}, 3, kWhen);
  EXPECT_EQ(text_field(image, 0, 36), "FREQ MOXEL");
  EXPECT_EQ(text_field(image, 36, 36), "System Operator");
  EXPECT_EQ(text_field(image, 72, 72), "NODELIST.Z99");
  // The date is 18 characters, which leaves room for its NUL in the 20-byte field.
  EXPECT_EQ(text_field(image, 144, 20), "09 Sep 01 01:46:40");
  EXPECT_EQ(image.back(), '\r') << "no NUL after the text";
}

TEST(NoticeMessageImage, OwnAddressBothWaysAndTheLineMadeSeventyTwoWide) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string tear = "\r\r--- FREQ MOXEL v1.00\r";
  const std::string intro =
      "The file mentioned on the subject line has arrived on this system\r"
      "and is ready to download at your convenience.\r\r";
  // The line as given and as it must appear: padded with spaces or cut to 72 columns. The first
  // has 24 characters and so gains 48 spaces.
  struct {
    const char* line;
    std::string expected;
  } lines[] = {
      {"FILES.ZIP  All the files", "FILES.ZIP  All the files" + std::string(48, ' ')},
      {"", std::string(72, ' ')},
      {"", std::string(72, ' ')},
  };
  // The case keeps only a pointer into this string, so the string must outlive the loop and stay
  // unchanged. Its 75 characters lose the final "CUT".
  std::string long_line = std::string(72, 'a') + "CUT";
  lines[2].line = long_line.c_str();
  lines[2].expected = std::string(72, 'a');
  for (const auto& l : lines) {
    std::string image =
        notice_message_image("2:250/1.5", {"John Q. Public", "FILES.ZIP", l.line}, 7, kWhen);
    // Sender and receiver are the same system, so node, net, zone and point appear twice. 0x0101
    // is private and local only: a notice is neither sent on nor a file request.
    EXPECT_EQ(header_numbers(image),
              (HeaderNumbers{0, 1, 1, 0, 250, 250, 2, 2, 5, 5, 0, 0x0101, 0}));
    EXPECT_EQ(text_field(image, 36, 36), "John Q. Public");
    EXPECT_EQ(text_field(image, 72, 72), "FILES.ZIP");
    // Both point lines appear because both ends are point 5, and INTL is absent because the zones
    // are equal.
    EXPECT_EQ(image.substr(kHeader), "\x01MSGID: 2:250/1.5 dcd65000\r\n\x01" "FMPT 5\r\n"
                                     "\x01TOPT 5\r\n" + intro + l.expected + tear);
  }
}

TEST(MessageImage, TextsLongerThanTheirFieldsKeepTheirTerminator) {
  // Both texts overrun their fields of 36 and 72 bytes, so 35 and 71 characters remain beside the
  // NUL.
  std::string name(50, 'N'), subject(90, 'S');
  std::string image = notice_message_image("2:250/1", {name, subject, "x"}, 1, kWhen);
  EXPECT_EQ(text_field(image, 36, 36), std::string(35, 'N'));
  EXPECT_EQ(text_field(image, 72, 72), std::string(71, 'S'));
  // If an overlong text pushed the later fields along, the first control line would no longer
  // start at 190.
  EXPECT_EQ(image.substr(kHeader, 7), "\x01MSGID:") << "the header stays 190 bytes";
}

TEST(FidoAddress, PartsReadAsTheTokenRulesSay) {
  // The expected values follow strtok and atoi: the zone ends at ":", the net at "/", the node at
  // ".", and leading delimiters of the current part are skipped. In "2::250/9" the net token is
  // ":250", which reads as 0. 99999 wraps to 99999 - 131072 = -31073.
  struct {
    const char* text;
    FidoAddress expected;
  } cases[] = {
      {"2:250/9", {2, 250, 9, 0}},
      {"2:250/9.5", {2, 250, 9, 5}},
      {" 2: 250/ 9. 5", {2, 250, 9, 5}},
      {"2://250/..9.  5", {2, 250, 9, 5}},  // a part's own delimiter is skipped
      {"2::250/9", {2, 0, 9, 0}},           // but not another part's
      {"1:100/2.0 trailing words", {1, 100, 2, 0}},
      {"250/9", {250, 0, 0, 0}},  // no ":": the whole text is the zone
      {"", {0, 0, 0, 0}},
      {"abc:def/ghi", {0, 0, 0, 0}},
      {"-3:+7/9", {-3, 7, 9, 0}},
      // Longer than the historic 15-character buffer: read whole, not cut.
      {"21000:32000/32000.32000", {21000, 32000, 32000, 32000}},
      {"99999:1/1", {int16_t(-31073), 1, 1, 0}},  // kept in 16 bits, as the header is
  };
  for (const auto& c : cases) {
    FidoAddress a = parse_fido_address(c.text);
    EXPECT_EQ(a.zone, c.expected.zone) << c.text;
    EXPECT_EQ(a.net, c.expected.net) << c.text;
    EXPECT_EQ(a.node, c.expected.node) << c.text;
    EXPECT_EQ(a.point, c.expected.point) << c.text;
  }
}

TEST(MessageDate, CLocaleWhateverTheProcessLocale) {
  std::tm t{};
  t.tm_year = 94;
  // tm_mon counts from 0, so 2 is March; tm_year counts from 1900.
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 17;
  t.tm_min = 2;
  t.tm_sec = 33;
  const char* locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
  for (const char* name : locales) {
    // setlocale returns null for a locale the machine does not have; that one is skipped. "C"
    // exists everywhere, so at least one round runs.
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_EQ(message_date_text(t), "05 Mar 94 17:02:33") << name;
  }
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_ALL, "C");
  // 125 means 2025 and must print as "25", not "125". Minutes and seconds keep their earlier
  // values.
  t.tm_year = 125;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 0;
  EXPECT_EQ(message_date_text(t), "31 Dec 25 00:02:33");
}

// ------------------------------------------------------------ numbering

TEST_F(ScratchTest, NumberingCountsEveryMsgEntry) {
  // An empty directory gives 0, which makes the first message number 1.
  EXPECT_EQ(highest_message_number(dir_text()), 0);
  touch(dir_ / "1.MSG");
  touch(dir_ / "7.MSG");
  touch(dir_ / "README.MSG");
  touch(dir_ / "9.TXT");
  // README.MSG has no leading digits and counts as 0, and 9.TXT has the wrong extension, so 7 is
  // the highest.
  EXPECT_EQ(highest_message_number(dir_text()), 7);
  int32_t number = 0;
  ASSERT_EQ(store_request_message("2:250/1", dir_text(), {"A.ZIP", "2:250/9", false}, kWhen,
                                  &number),
            StoredMessageStatus::kOk);
  EXPECT_EQ(number, 8);
  EXPECT_TRUE(fs::exists(dir_ / "8.MSG"));

  fs::create_directory(dir_ / "12.MSG");
  // A directory named like a message counts too, since its name is taken and no file could be
  // created there.
  EXPECT_EQ(highest_message_number(dir_text()), 12);
  touch(dir_ / ".20.MSG");  // hidden: no leading digit, counts 0
  touch(dir_ / "0013.msg");  // lower case, leading zeros
  chmod((dir_ / "0013.msg").c_str(), 0444);  // read-only counts too
  EXPECT_EQ(highest_message_number(dir_text()), 13);
  ASSERT_EQ(store_request_message("2:250/1", dir_text(), {"B.ZIP", "2:250/9", false}, kWhen,
                                  &number),
            StoredMessageStatus::kOk);
  EXPECT_EQ(number, 14);
}

TEST_F(ScratchTest, FirstMessageOfAnEmptyDirectoryIsOne) {
  int32_t number = 0;
  ASSERT_EQ(store_notice_message("2:250/1", dir_text(), {"Jo", "A.ZIP", "A.ZIP desc"}, kWhen,
                                 &number),
            StoredMessageStatus::kOk);
  EXPECT_EQ(number, 1);
  std::string bytes = read_bytes(dir_ / "1.MSG");
  // The file is exactly the image for the number it received, with nothing added by the storing
  // step.
  EXPECT_EQ(bytes, notice_message_image("2:250/1", {"Jo", "A.ZIP", "A.ZIP desc"}, 1, kWhen));
}

// What the header holds is read back as the writers cut it; a file without
// a whole header, or none at all, holds no names.
TEST_F(ScratchTest, NamesReadBackFromTheHeader) {
  // Both texts are longer than the header can hold, so the names read back must equal the cut text
  // and not the original.
  const std::string long_name(50, 'n'), long_subject(90, 's');
  int32_t number = 0;
  ASSERT_EQ(store_notice_message("2:250/1", dir_text(), {long_name, long_subject, "x"}, kWhen,
                                 &number),
            StoredMessageStatus::kOk);
  StoredMessageNames names;
  ASSERT_TRUE(read_stored_message_names(dir_text() + "1.MSG", &names));
  EXPECT_EQ(names.to_name, long_name.substr(0, kStoredNameLength));
  EXPECT_EQ(names.subject, long_subject.substr(0, kStoredSubjectLength));

  // One byte short of the 190-byte header, the largest size that must still be refused.
  std::ofstream(dir_ / "2.MSG", std::ios::binary) << std::string(189, '\0');
  EXPECT_FALSE(read_stored_message_names(dir_text() + "2.MSG", &names));
  EXPECT_FALSE(read_stored_message_names(dir_text() + "3.MSG", &names));
}

TEST_F(ScratchTest, NumberingGoesOnPastSixteenBits) {
  // 32767 is the largest signed 16-bit value; the next number must become 32768 and not turn
  // negative.
  touch(dir_ / "32767.MSG");
  int32_t number = 0;
  ASSERT_EQ(store_request_message("2:250/1", dir_text(), {"A", "2:250/9", false}, kWhen, &number),
            StoredMessageStatus::kOk);
  EXPECT_EQ(number, 32768);
  EXPECT_EQ(highest_message_number(dir_text()), 32768);
}

TEST_F(ScratchTest, DirectoryWithOrWithoutItsClosingSeparator) {
  fs::create_directory(dir_ / "NETMAIL");
  // Maps the DOS drive N: to the scratch directory, which the last two texts rely on.
  setenv("FREQ_DRIVE_N", dir_.c_str(), 1);
  const std::string texts[] = {
      (dir_ / "NETMAIL").string(),          // no separator
      (dir_ / "NETMAIL").string() + "/",    // slash
      (dir_ / "NETMAIL").string() + "\\",   // backslash
      "N:\\NETMAIL",                        // DOS text on a mapped drive
      "n:\\netmail\\",                      // DOS letter case
  };
  // Carries on across all the spellings: reaching 5 proves that each one led to the same directory
  // and saw the messages stored before it.
  int32_t expected = 1;
  for (const std::string& text : texts) {
    int32_t number = 0;
    ASSERT_EQ(store_request_message("2:250/1", text, {"A.ZIP", "2:250/9", false}, kWhen, &number),
              StoredMessageStatus::kOk)
        << text;
    EXPECT_EQ(number, expected) << text;
    EXPECT_TRUE(fs::exists(dir_ / "NETMAIL" / (std::to_string(expected) + ".MSG"))) << text;
    ++expected;
  }
  // A separator left out when joining would have made a file such as NETMAIL1.MSG next to NETMAIL;
  // only NETMAIL itself may be here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "nothing written beside the directory";
}

TEST_F(ScratchTest, BadDirectoriesFailToCreateAndLeaveNothing) {
  touch(dir_ / "AFILE");
  int32_t number = 0;
  const std::string texts[] = {
      (dir_ / "AFILE").string() + "/",  // a file, not a directory
      (dir_ / "MISSING").string() + "/",
      "",                               // no directory configured
      "Q:\\NETMAIL\\",                   // a drive without a mapping
  };
  // The environment of the test run might map Q:, and then the last case would not be a drive
  // without a mapping.
  unsetenv("FREQ_DRIVE_Q");
  for (const std::string& text : texts) {
    EXPECT_EQ(store_request_message("2:250/1", text, {"A", "2:250/9", false}, kWhen, &number),
              StoredMessageStatus::kCreateFailed)
        << text;
  }
  // The failed attempt must neither replace nor truncate the file that stands where a directory
  // was expected.
  EXPECT_EQ(read_bytes(dir_ / "AFILE"), "x");
  EXPECT_FALSE(fs::exists(dir_ / "MISSING"));
}

// ------------------------------------------------------ failures end the program

namespace {

struct ChildResult {
  // Stays -1 when the child did not end by exiting, for instance when a signal killed it.
  int exit_code = -1;
  std::string output;
};

// Runs `body` in a child whose standard output goes to a file; an optional
// file-size limit makes writes fall short.
template <typename Body>
ChildResult run_child(const fs::path& out_file, rlim_t size_limit, Body body) {
  // Text still buffered at the fork would be copied into the child and flushed into its output
  // file.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    if (size_limit != RLIM_INFINITY) {
      // A write past the limit raises SIGXFSZ, which would kill the child. Ignored, it lets the
      // write fail with an error, which is the path under test.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{size_limit, size_limit};
      // The limit also holds for the captured output, so the failure texts have to be shorter than
      // the smallest limit used, 100 bytes.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    body();
    // _exit skips the flushing of stdio buffers, so output has to be flushed by hand. It is used
    // to keep the child from running the test program's own exit handlers.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = read_bytes(out_file);
  return result;
}

}  // namespace

TEST_F(ScratchTest, EachProgramEndsWithItsOwnTextAndExitCodeOne) {
  fs::create_directory(dir_ / "MAIL");
  touch(dir_ / "AFILE");
  PathsRecord paths;
  paths.own_address = "2:250/1";
  const std::string file_dir = (dir_ / "AFILE").string() + "\\";
  const std::string mail_dir = (dir_ / "MAIL").string() + "\\";
  const fs::path out = dir_ / "stdout.txt";
  // A file in place of the directory makes creation fail, and a size limit makes the write fail.
  // Limit 100 falls inside the 190-byte header, limit 200 ten bytes after it.
  struct {
    MessageProgram program;
    const std::string* directory;
    rlim_t size_limit;
    const char* text;
  } cases[] = {
      {MessageProgram::kDoor, &file_dir, RLIM_INFINITY, "I was unable to create message file!\n"},
      {MessageProgram::kImportUtility, &file_dir, RLIM_INFINITY,
       "\nI was unable to create message file!\n"},
      {MessageProgram::kDoor, &mail_dir, 100, "I was unable to write message file!\n"},
      {MessageProgram::kImportUtility, &mail_dir, 100, "\nI was unable to write message file!\n"},
      // The header goes out whole, the control lines do not.
      {MessageProgram::kImportUtility, &mail_dir, 200, "\nI was unable to write message file!\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = run_child(out, c.size_limit, [&] {
      // The program also selects the kind of message: the door stores a request, the import
      // utility a notice.
      StoredMessageStatus status =
          c.program == MessageProgram::kDoor
              ? write_stored_message(paths, *c.directory, RequestMessage{"A.ZIP", "2:250/9", false})
              : write_stored_message(paths, *c.directory, NoticeMessage{"Jo", "A.ZIP", "A"});
      // As each program ends on a message it could not write: its own
      // failure text, then exit code 1. The writer itself prints nothing.
      if (status != StoredMessageStatus::kOk) {
        std::fputs(stored_message_failure_text(c.program, status), stdout);
        // Needed before _exit, which would drop the buffered text and leave the captured output
        // empty.
        std::fflush(stdout);
        _exit(1);
      }
    });
    // If the write succeeded by mistake, the body would return and run_child would exit with 0, so
    // this check catches it.
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_EQ(r.output, c.text);
    EXPECT_TRUE(fs::is_empty(dir_ / "MAIL")) << "a partial message is not left behind";
  }
  ChildResult ok = run_child(out, RLIM_INFINITY, [&] {
    if (write_stored_message(paths, mail_dir, RequestMessage{"A.ZIP", "2:250/9", false}) !=
        StoredMessageStatus::kOk)
      _exit(1);
  });
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.output, "");
  // The failed attempts used up no number, so the first message that succeeds is 1.MSG.
  EXPECT_TRUE(fs::exists(dir_ / "MAIL" / "1.MSG"));
}

TEST_F(ScratchTest, WrittenFileIsTheImageAtTheClock) {
  // write_stored_message takes the clock itself: the MSGID number must be
  // that clock times (number + 1) and the date that clock's text.
  PathsRecord paths;
  paths.own_address = "2:250/1.5";
  // The writer reads the clock somewhere between these two readings, so its second is one of those
  // tried below.
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(write_stored_message(paths, dir_text(), RequestMessage{"A.ZIP", "2:250/9", false}),
            StoredMessageStatus::kOk);
  std::time_t after = std::time(nullptr);
  std::string bytes = read_bytes(dir_ / "1.MSG");
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) {
    // The whole file must match for one single second, so date and MSGID cannot come from
    // different clock readings.
    matched = matched || bytes == request_message_image("2:250/1.5", {"A.ZIP", "2:250/9", false}, 1, t);
  }
  EXPECT_TRUE(matched);
}

// ------------------------------------------------- numbers taken by others

TEST_F(ScratchTest, NumberTakenSinceTheScanIsPassedOverNeverReplaced) {
  // Another program wrote 5.MSG, 6.MSG and 7.msg after this writer chose 5.
  std::ofstream(dir_ / "5.MSG", std::ios::binary) << "mailer's own five";
  std::ofstream(dir_ / "6.MSG", std::ios::binary) << "mailer's own six";
  std::ofstream(dir_ / "7.msg", std::ios::binary) << "lower-case seven";
  int32_t number = 0;
  const RequestMessage request{"A.ZIP", "2:250/9", false};
  // Starting at 5 by hand stands in for a scan that is already out of date, without needing a real
  // race.
  ASSERT_EQ(store_request_message_from("2:250/1", dir_text(), request, kWhen, 5, &number),
            StoredMessageStatus::kOk);
  // 5 and 6 are taken as they stand and 7 by its lower-case name, so 8 is the first free number.
  EXPECT_EQ(number, 8);
  EXPECT_EQ(read_bytes(dir_ / "5.MSG"), "mailer's own five");
  EXPECT_EQ(read_bytes(dir_ / "6.MSG"), "mailer's own six");
  EXPECT_EQ(read_bytes(dir_ / "7.msg"), "lower-case seven");
  EXPECT_FALSE(fs::exists(dir_ / "7.MSG")) << "DOS names: 7.msg is 7.MSG";
  // The MSGID number belongs to the number the message got.
  EXPECT_EQ(read_bytes(dir_ / "8.MSG"), request_message_image("2:250/1", request, 8, kWhen));

  // A subdirectory holding a number is passed over the same way.
  fs::create_directory(dir_ / "9.MSG");
  ASSERT_EQ(store_request_message_from("2:250/1", dir_text(), request, kWhen, 9, &number),
            StoredMessageStatus::kOk);
  EXPECT_EQ(number, 10);
}

TEST_F(ScratchTest, WritersRacingInManyProcessesLoseNoMessage) {
  // Each process writes its messages as fast as it can, all starting at
  // once; every message must end up in a file of its own, whole.
  constexpr int kWriters = 8;
  constexpr int kMessagesEach = 40;
  // A starting gate: the children block reading this pipe, and closing its last write end releases
  // them together.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child must close its inherited write end; while one stays open, no reader sees the
      // end of the pipe.
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(3);  // released by the close
      for (int m = 0; m < kMessagesEach; ++m) {
        // Writer and message index make each subject unique, so a lost or doubled message can be
        // told from the subjects alone.
        std::string name = "W" + std::to_string(w) + "M" + std::to_string(m) + ".ZIP";
        int32_t number = 0;
        if (store_request_message("2:250/1", dir_text(), {name, "2:250/9", false}, kWhen,
                                  &number) != StoredMessageStatus::kOk)
          _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // This closes the parent's write end, the last to go once the children have closed theirs.
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::string> subjects;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    ++files;
    std::string bytes = read_bytes(entry.path());
    ASSERT_GT(bytes.size(), kHeader) << entry.path();
    std::string subject = text_field(bytes, 72, 72);
    // A leftover file whose name does not start with a number makes stoi throw, which fails the
    // test as well.
    int32_t number = std::stoi(entry.path().stem().string());
    // Rebuilding the image from the file's own subject and number proves it whole, and that its
    // MSGID was made for the name it ended up with.
    EXPECT_EQ(bytes, request_message_image("2:250/1", {subject, "2:250/9", false}, number, kWhen))
        << entry.path();
    EXPECT_TRUE(subjects.insert(subject).second) << "written twice: " << subject;
  }
  // Counts every directory entry, so a working copy left behind would raise it above 320.
  EXPECT_EQ(files, kWriters * kMessagesEach);
  EXPECT_EQ(subjects.size(), size_t(kWriters * kMessagesEach));
}

// ------------------------------------------- never seen half made

namespace {

// Every *.MSG entry of the directory as a reader scanning for messages
// finds it: number and bytes.
std::vector<std::pair<int32_t, std::string>> scan_messages(const fs::path& dir) {
  std::vector<std::pair<int32_t, std::string>> found;
  // With an error code, a directory that cannot be opened gives an empty scan instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    // Five characters are the least that leave something before ".MSG"; the extension matches in
    // either case, as in the numbering scan.
    if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".MSG") != 0) continue;
    found.emplace_back(std::atoi(name.c_str()), read_bytes(entry.path()));
  }
  return found;
}

// True when `bytes` is the whole request message `number` of one of the
// writers below (subject "W<w>M<m>.ZIP").
bool whole_request(int32_t number, const std::string& bytes) {
  // Rejects a file without text first, which also ensures that the subject field can be cut out
  // below.
  if (bytes.size() <= kHeader) return false;
  std::string subject = bytes.substr(72, 72);
  subject = subject.substr(0, subject.find('\0'));
  // The subject and number only say which message to expect; a truncated or mixed file fails
  // because every byte is compared.
  return bytes == request_message_image("2:250/1", {subject, "2:250/9", false}, number, kWhen);
}

}  // namespace

TEST_F(ScratchTest, AReaderScanningWhileWritersRaceSeesOnlyWholeMessages) {
  constexpr int kWriters = 4, kMessagesEach = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int m = 0; m < kMessagesEach; ++m) {
        std::string name = "W" + std::to_string(w) + "M" + std::to_string(m) + ".ZIP";
        int32_t number = 0;
        if (store_request_message("2:250/1", dir_text(), {name, "2:250/9", false}, kWhen,
                                  &number) != StoredMessageStatus::kOk)
          _exit(2);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  int partial = 0, scans = 0;
  // The writers are polled before each scan, so the last scan takes place after all of them have
  // ended.
  for (bool running = true; running; ++scans) {
    running = false;
    // waitpid with WNOHANG returns 0 while a child still runs. A child already collected gives -1
    // and counts as ended.
    for (pid_t pid : children) running = running || waitpid(pid, nullptr, WNOHANG) == 0;
    for (const auto& [number, bytes] : scan_messages(dir_)) {
      // Adds one for each message that is not whole; counting keeps a long race from printing a
      // failure per file.
      partial += !whole_request(number, bytes);
    }
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  EXPECT_EQ(partial, 0) << "in " << scans << " scans";
  std::set<int32_t> numbers;
  for (const auto& [number, bytes] : scan_messages(dir_)) {
    EXPECT_TRUE(whole_request(number, bytes)) << number;
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), size_t(kWriters * kMessagesEach)) << "a number shared or replaced";
  // With 240 different numbers, a highest number of 240 means that none was skipped.
  EXPECT_EQ(*numbers.rbegin(), kWriters * kMessagesEach) << "numbers stay consecutive";
}

namespace {

// A child that writes request messages without end, telling `progress` of
// each one stored by a byte; round `round` names its subjects.
pid_t start_endless_writer(const std::string& dir, int round, int progress) {
  pid_t pid = fork();
  // Only the parent returns; the child stays in the loop below until it is killed, so it never
  // runs on into the test body.
  if (pid != 0) return pid;
  for (int m = 0;; ++m) {
    std::string name = "W" + std::to_string(round) + "M" + std::to_string(m) + ".ZIP";
    int32_t number = 0;
    store_request_message("2:250/1", dir, {name, "2:250/9", false}, kWhen, &number);
    const char byte = 1;
    // Sent after the store returns, so a byte received means that one more message is complete.
    if (write(progress, &byte, 1) != 1) _exit(1);
  }
}

bool await_progress(int progress) {
  char byte = 0;
  // Blocks until the writer reports, and takes a single byte so that each call stands for one
  // message.
  return read(progress, &byte, 1) == 1;
}

void stop_writer(pid_t pid) {
  // SIGKILL cannot be caught, so the writer gets no chance to tidy up, just as in a crash.
  kill(pid, SIGKILL);
  // Waiting here makes sure the writer is gone before the directory is scanned or the next one
  // starts.
  waitpid(pid, nullptr, 0);
}

}  // namespace

TEST_F(ScratchTest, AWriterKilledAtAnyInstantLeavesOnlyWholeMessages) {
  // A child writes messages without end and is killed at a random instant
  // of its next message once it has stored one, again and again; whatever
  // it was doing, every N.MSG is whole. The instants span two messages'
  // time as measured here, so they fall anywhere in a write however fast
  // the machine runs.
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  pid_t pid = start_endless_writer(dir_text(), 0, progress[1]);
  ASSERT_TRUE(await_progress(progress[0]));
  // The clock starts after the first message, so the cost of the fork is not counted in the
  // average.
  const auto started = std::chrono::steady_clock::now();
  constexpr int kTimed = 5;
  for (int m = 0; m < kTimed; ++m) ASSERT_TRUE(await_progress(progress[0]));
  const auto per_message = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started) / kTimed;
  stop_writer(pid);
  close(progress[0]);
  close(progress[1]);
  // The added 1 keeps the remainder below from dividing by zero. At 150 microseconds a message the
  // window is 301 and the delays run from 0 to 300.
  const long window_us = 2 * long(per_message.count()) + 1;

  std::srand(unsigned(time(nullptr)));
  // Round 0 was the timing run, so starting at 1 keeps the subjects different.
  for (int round = 1; round <= 60; ++round) {
    ASSERT_EQ(pipe(progress), 0);
    pid = start_endless_writer(dir_text(), round, progress[1]);
    // Each round is sure to store one message before the kill, so the directory grows however
    // early the kill falls.
    ASSERT_TRUE(await_progress(progress[0]));
    usleep(useconds_t(std::rand() % window_us));
    stop_writer(pid);
    close(progress[0]);
    close(progress[1]);
  }
  int messages = 0;
  for (const auto& [number, bytes] : scan_messages(dir_)) {
    EXPECT_TRUE(whole_request(number, bytes)) << number << ".MSG of " << bytes.size() << " bytes";
    ++messages;
  }
  // The timing run stored at least six and each of the 60 rounds at least one, so 66 is the least
  // expected; an empty scan would otherwise pass.
  EXPECT_GT(messages, 60);
}

TEST_F(ScratchTest, WorkingCopiesOfKilledWritersAreRemovedLiveOnesAreNot) {
  const fs::path dead = dir_ / "~FREQMSG-123-1.TMP";
  const fs::path young = dir_ / "~FREQMSG-123-2.TMP";
  const fs::path held = dir_ / "~FREQMSG-124-1.TMP";
  const fs::path foreign = dir_ / "~FREQMSG-NOTOURS.TMP";
  for (const fs::path& p : {dead, young, held, foreign}) touch(p);
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  // Must come after the files are written, since writing sets a new time. young is left out and
  // keeps its fresh one.
  for (const fs::path& p : {dead, held, foreign}) fs::last_write_time(p, old_time);
  // A writer still at work holds its copy's lock.
  int go[2], done[2];
  // go tells the parent that the lock is held, and done tells the child that it may let go.
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // A write lock needs a descriptor open for writing.
    int fd = open(held.c_str(), O_RDWR);
    // The zeroed members place the lock at the start of the file, and l_pid has to be 0 for this
    // kind of lock. With l_len 1 only the first byte is locked.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_len = 1;
    // The lock belongs to the open file and lasts until the child exits, so the child must stay
    // alive during the store.
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) _exit(1);
    char byte = 0;
    if (write(go[1], &byte, 1) != 1 || read(done[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  char byte = 0;
  // Without this wait the store could run before the lock is taken and find held unlocked.
  ASSERT_EQ(read(go[0], &byte, 1), 1);
  int32_t number = 0;
  // Storing an ordinary message is what clears out the old working copies; no separate call is
  // made for it.
  ASSERT_EQ(store_request_message("2:250/1", dir_text(), {"A.ZIP", "2:250/9", false}, kWhen,
                                  &number),
            StoredMessageStatus::kOk);
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  waitpid(holder, nullptr, 0);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(young)) << "its writer may not have locked it yet";
  EXPECT_TRUE(fs::exists(held)) << "its writer is alive";
  EXPECT_TRUE(fs::exists(foreign)) << "not a name this writer makes";
  EXPECT_EQ(read_bytes(dir_ / "1.MSG"),
            request_message_image("2:250/1", {"A.ZIP", "2:250/9", false}, 1, kWhen));
  // The three remaining working copies do not end in .MSG, so the numbering passes over them.
  EXPECT_EQ(highest_message_number(dir_text()), 1) << "no working copy counts as a message";
}
