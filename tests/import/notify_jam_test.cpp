// The arrival notice in a JAM base: exact bytes of what it writes, and what
// it leaves alone when it cannot write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/notify_jam.h"
#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"
#include "platform/jam/jam.h"
#include "tests/platform/jam/jam_test_support.h"

namespace {

using jam_test::get32;
using jam_test::read_bytes;
using jam_test::ScratchDir;
using jam_test::StoredMessage;
using jam_test::write_bytes;

// No fixed pauses in these tests (lock retries, failure waits).
const bool kNoPauses = (setenv("FREQ_WAIT_SCALE", "0", 1), true);

// 5 March 1994, 09:07:03, process number 0x1234.
JamStamp example_stamp() {
  // The tm fields count years from 1900 and months from 0, so 94 and 2 mean March 1994. A fixed
  // stamp lets the tests compare identifiers and dates byte for byte.
  JamStamp stamp;
  stamp.local.tm_year = 94;
  stamp.local.tm_mon = 2;
  stamp.local.tm_mday = 5;
  stamp.local.tm_hour = 9;
  stamp.local.tm_min = 7;
  stamp.local.tm_sec = 3;
  stamp.process_number = 0x1234;
  return stamp;
}

// Builds the stored form of one JAM subfield: a two-byte little-endian id, two zero bytes, a
// four-byte length, then the data. "FILE.ZIP" therefore takes 8 + 8 = 16 bytes.
std::string subfield(uint16_t id, const std::string& data) {
  std::string out;
  le::append_u16(&out, id);
  out += std::string(2, '\0');
  // Just the low byte of the length is filled in, the other three stay zero, so data must be
  // shorter than 256 bytes.
  out += char(data.size());
  out += std::string(3, '\0');
  return out + data;
}

// Writes one notice and returns what the report printed about it. An empty string means that the
// notice was stored; tests that need a base with content call this and ignore the result.
std::string notice_output(const std::string& base, const std::string& recipient,
                          const std::string& subject, const JamStamp& stamp = example_stamp()) {
  testing::internal::CaptureStdout();
  report_jam_notice(base, notify_jam(base, recipient, subject, stamp));
  return testing::internal::GetCapturedStdout();
}

// Every byte of a base, to show that a failed notice changed nothing.
std::string snapshot(const std::string& base) {
  std::string all;
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"})
    all += std::string(ext) + (jam_test::exists(base + ext) ? read_bytes(base + ext) : "<none>");
  return all;
}

// The program identifier shows the process number in upper-case hexadecimal without leading zeros;
// the message identifier ends with the same number in base 15, digits 0 to 9 and a to e. The year
// keeps two digits, so tm_year 100 gives "00".
TEST(JamNoticeTexts, IdentifiersFromTimeAndProcessNumber) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t number;
    const char* program_id;
    const char* message_id;
  };
  // Base 15 worked through for 0x1234 = 4660: 4660 = 310 * 15 + 10, 310 = 20 * 15 + 10, 20 = 1 *
  // 15 + 5, which read from the last quotient gives "15aa".
  const Case cases[] = {
      {94, 2, 5, 9, 7, 3, 0x1234, "TEST 1234", "05 Mar, 94 09:07:03 15aa"},
      {100, 0, 1, 0, 0, 0, 1, "TEST 1", "01 Jan, 00 00:00:00 1"},
      {125, 11, 31, 23, 59, 59, 0xFFFF, "TEST FFFF", "31 Dec, 25 23:59:59 14640"},
      {99, 5, 15, 12, 30, 45, 0x00AB, "TEST AB", "15 Jun, 99 12:30:45 b6"},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = c.year;
    t.tm_mon = c.month;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(jam_program_identifier(c.number), c.program_id);
    EXPECT_EQ(jam_message_identifier(t, c.number), c.message_id);
  }
  EXPECT_EQ(base15_text(0), "0");
  // 14 is the highest single digit and 15 the first number with two, so these two lines pin the
  // carry.
  EXPECT_EQ(base15_text(14), "e");
  EXPECT_EQ(base15_text(15), "10");
}

TEST(JamNotice, FirstNoticeInANewBase) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  EXPECT_EQ(notice_output(base, "John Public", "FILE.ZIP"), "");

  const std::string message_id = "05 Mar, 94 09:07:03 15aa";
  // The order is part of what is checked, since the bytes are compared as one string: subject,
  // sender, recipient, program identifier, message identifier.
  const std::string subfields = subfield(6, "FILE.ZIP") + subfield(2, "FREQ MOXEL") +
                                subfield(3, "John Public") + subfield(7, "TEST 1234") +
                                subfield(4, message_id);
  // Five subfield heads of 8 bytes make 40, and the data adds 8 + 10 + 11 + 9 + 24 = 62. This
  // guards the expected value itself before it is compared with the file.
  ASSERT_EQ(subfields.size(), 102u);

  const std::string jhr = read_bytes(base + ".jhr");
  // The base header takes 1024 bytes, the fixed part of a message header 76, and the subfields
  // follow it directly.
  ASSERT_EQ(jhr.size(), 1024u + 76u + 102u);
  EXPECT_EQ(get32(jhr, 8), 1u);   // ModCounter
  EXPECT_EQ(get32(jhr, 12), 1u);  // ActiveMsgs
  EXPECT_EQ(get32(jhr, 20), 1u);  // BaseMsgNum

  const std::string jdx = read_bytes(base + ".jdx");
  // The index holds one 8-byte record for each message: a CRC of the recipient's name in lower
  // case, then the offset of the message header in .jhr.
  ASSERT_EQ(jdx.size(), 8u);
  EXPECT_EQ(get32(jdx, 0), 0x61FEF845u);  // CRC-32 of "john public"
  EXPECT_EQ(get32(jdx, 4), 1024u);        // HdrOffset

  const std::string header = jhr.substr(1024, 76);
  EXPECT_EQ(header.substr(0, 8), std::string("JAM\0\x01\0\0\0", 8));
  // The 17 four-byte fields after the 8 bytes of signature and revision fill the fixed header
  // exactly: 8 + 17 * 4 = 76. DateWritten takes the local clock fields as they are, with no time
  // zone shift, so the expected number holds in whatever zone the test runs.
  const uint32_t expected[17] = {
      102,                                           // SubfieldLen
      0,                                             // TimesRead
      jam::crc32(message_id.data(), message_id.size()),  // MsgIdCRC
      0xFFFFFFFF,                                    // ReplyCRC
      0, 0, 0,                                       // ReplyTo, Reply1st, ReplyNext
      762858423,                                     // DateWritten 1994-03-05 09:07:03
      0, 0,                                          // DateReceived, DateProcessed
      1,                                             // MsgNum
      5,                                             // Attribute: local, private
      0,                                             // Attribute2
      0,                                             // TxtOffset
      154,                                           // TxtLen
      0xFFFFFFFF,                                    // PasswordCRC
      0};                                            // Cost
  for (int i = 0; i < 17; ++i) EXPECT_EQ(get32(header, 8 + 4 * size_t(i)), expected[i]) << i;
  EXPECT_EQ(jhr.substr(1100), subfields);

  const std::string jdt = read_bytes(base + ".jdt");
  ASSERT_EQ(jdt.size(), 154u);
  // Lines of a JAM text end in a carriage return alone; a line feed would also change the 154
  // bytes that TxtLen and later text offsets count on.
  EXPECT_EQ(jdt.find('\n'), std::string::npos);
  EXPECT_EQ(jdt.substr(0, 49), "The file mentioned above on the subject line has\r");
  EXPECT_EQ(jdt.substr(jdt.size() - 38), "\r...msg generated by FREQ MOXEL v1.00\r");
  EXPECT_EQ(read_bytes(base + ".jlr"), "");
}

TEST(JamNotice, NumbersFollowBaseMsgNumAndTheIndex) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  // The digits 0 to 9 keep each subject at two characters, so the ten messages have subfields of
  // equal size, 40 + 2 + 10 + 11 + 9 + 24 = 96 bytes, and the header offset below can be
  // calculated.
  for (int i = 0; i < 10; ++i) notice_output(base, "John Public", "F" + std::to_string(i));
  notice_output(base, "Mary Ann", "ELEVEN.ZIP");
  jam::BaseHeader header;
  std::vector<StoredMessage> messages;
  std::string problem;
  ASSERT_TRUE(jam_test::read_whole_base(base, &header, &messages, &problem)) << problem;
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[10].header.msg_num, 11u);
  EXPECT_EQ(messages[10].subfield(jam::kSubject), "ELEVEN.ZIP");
  // The text has the same 154 bytes whatever the subject or recipient, so the eleventh starts
  // after ten of them.
  EXPECT_EQ(messages[10].header.txt_offset, 10u * 154u);
  EXPECT_EQ(messages[10].index.hdr_offset, 1024u + 10u * (76u + 96u));
  EXPECT_EQ(header.active_msgs, 11u);
  EXPECT_EQ(header.mod_counter, 11u);

  // A base whose numbering starts at 100 (older messages purged).
  std::string jhr = read_bytes(base + ".jhr");
  // Offset 20 is the low byte of BaseMsgNum, which was 1. With 11 records in the index the next
  // notice gets 100 + 11 = 111: the number comes from the base number and the index length, not
  // from the last header, which still says 11.
  jhr[20] = 100;
  write_bytes(base + ".jhr", jhr);
  notice_output(base, "John Public", "HUNDRED.ZIP");
  ASSERT_TRUE(jam_test::read_whole_base(base, &header, &messages, &problem)) << problem;
  EXPECT_EQ(messages.back().header.msg_num, 111u);
  EXPECT_EQ(header.base_msg_num, 100u);
}

// A writer killed inside its message leaves an index record whose header
// is not whole; the next notice takes it back instead of writing its own
// header where that record points, which would show it twice.
TEST(JamNotice, AMessageLeftUnfinishedByAKilledWriterIsTakenBack) {
  // The sizes stop the writer at three points: before the header, inside its 76 fixed bytes, and
  // after them but before the subfields that its length field announces.
  struct Case {
    const char* what;
    size_t header_bytes;  // of the unfinished header written
  } cases[] = {{"index record only", 0}, {"part of the header", 40}, {"header, no subfields", 76}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string base = dir.file("AREA");
    notice_output(base, "John Public", "FIRST.ZIP");
    std::string jhr = read_bytes(base + ".jhr");
    std::string jdx = read_bytes(base + ".jdx");
    std::string record(8, '\0');
    // The end of .jhr, where the unfinished message would have had its header. The record made
    // here points to it with a zero CRC.
    uint32_t at = uint32_t(jhr.size());
    le::store_u32(record.data() + 4, at);
    write_bytes(base + ".jdx", jdx + record);
    // The first message's own header bytes serve as the partial header, so in the 76-byte case the
    // signature and fields are plausible and the missing subfields are what shows that it is
    // unfinished.
    std::string partial = jhr.substr(1024, c.header_bytes);
    write_bytes(base + ".jhr", jhr + partial);
    notice_output(base, "John Public", "SECOND.ZIP");
    jam::BaseHeader header;
    std::vector<StoredMessage> messages;
    std::string problem;
    ASSERT_TRUE(jam_test::read_whole_base(base, &header, &messages, &problem)) << problem;
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].subfield(jam::kSubject), "FIRST.ZIP");
    EXPECT_EQ(messages[1].subfield(jam::kSubject), "SECOND.ZIP");
    // The new header starts where the unfinished one did, so the partial bytes were cut off as
    // well as the index record; otherwise it would lie up to 76 bytes further on.
    EXPECT_EQ(messages[1].index.hdr_offset, at);
  }
}

// The drive letter is looked up in FREQ_DRIVE_M, and the second path differs from the first in
// case alone. Both notices must reach AREA.jhr, whose ActiveMsgs at offset 12 then reads 2.
TEST(JamNotice, DosPathThroughAMappedDrive) {
  ScratchDir dir;
  setenv("FREQ_DRIVE_M", dir.path().c_str(), 1);
  EXPECT_EQ(notice_output("M:\\AREA", "John Public", "A.ZIP"), "");
  EXPECT_EQ(notice_output("m:\\area", "John Public", "B.ZIP"), "");  // same base
  unsetenv("FREQ_DRIVE_M");
  EXPECT_EQ(get32(read_bytes(dir.file("AREA.jhr")), 12), 2u);
}

// Bases that exist but cannot be opened are reported and left as they are.
TEST(JamNotice, DamagedBasesAreReportedNotReplaced) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& base);
    int code;
    int error;
  };
  // The error number is 0 where the file could be read but its content was refused, and a system
  // error code where a file is missing or in the way.
  const Case cases[] = {
      {"header cut short",
       [](const std::string& b) { write_bytes(b + ".jhr", read_bytes(b + ".jhr").substr(0, 700)); },
       jam::kHeaderShort, 0},
      {"text file missing", [](const std::string& b) { std::filesystem::remove(b + ".jdt"); },
       jam::kOpenFailed, ENOENT},
      {"header of another format",
       [](const std::string& b) { write_bytes(b + ".jhr", std::string(1500, 'Z')); },
       jam::kBadSignature, 0},
      {"data files without a header file",
       [](const std::string& b) { std::filesystem::remove(b + ".jhr"); }, jam::kStrayFiles,
       EEXIST},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string base = dir.file("freq");
    notice_output(base, "John Public", "FIRST.ZIP");
    c.damage(base);
    // Taken after the damage, so the comparison shows that the failed notice neither repaired nor
    // worsened the base.
    const std::string before = snapshot(base);
    // A failure while opening prints two messages, the first with the base name and status code;
    // failures after the base is open print just the second.
    const std::string expected = "\nUnable to create messagebase: " + base +
                                 ", code: " + std::to_string(c.code) +
                                 ", errno: " + std::to_string(c.error) +
                                 "\n\nWrite to jam failed errno = " + std::to_string(c.error) +
                                 "\n";
    EXPECT_EQ(notice_output(base, "John Public", "SECOND.ZIP"), expected) << c.what;
    EXPECT_EQ(snapshot(base), before) << c.what;
  }
}

// A program that holds the header file exclusively keeps us out; the base
// is reported, not made anew.
TEST(JamNotice, SharingConflictIsReported) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  notice_output(base, "John Public", "FIRST.ZIP");
  const std::string before = snapshot(base);
  dos::File holder;
  ASSERT_TRUE(dos::open_file(base + ".jhr", dos::OpenMode::kReadWrite, dos::Share::kExclusive,
                             &holder));
  EXPECT_EQ(notice_output(base, "John Public", "SECOND.ZIP"),
            "\nUnable to create messagebase: " + base + ", code: 3, errno: " +
                std::to_string(EACCES) + "\n\nWrite to jam failed errno = " +
                std::to_string(EACCES) + "\n");
  dos::close_file(&holder);
  EXPECT_EQ(snapshot(base), before);
}

// Code 8 is kCreateFailed and errno 2 is ENOENT: no directory is made for a base.
TEST(JamNotice, BaseInAMissingDirectory) {
  ScratchDir dir;
  const std::string base = dir.file("nodir/freq");
  EXPECT_EQ(notice_output(base, "John Public", "A.ZIP"),
            "\nUnable to create messagebase: " + base + ", code: 8, errno: 2\n"
            "\nWrite to jam failed errno = 2\n");
}

// The writer only returns what became of the notice; its one caller prints.
TEST(JamNotice, TheWriteReturnsItsOutcomeAndPrintsNothing) {
  ScratchDir dir;
  struct {
    std::string base;
    jam::Status status;
    int os_errno;
    // Tells a failure to open or create the base from one that came later; the missing directory
    // sets it, the oversized subject does not.
    bool at_open;
  } cases[] = {
      {dir.file("freq"), jam::kOk, 0, false},
      {dir.file("nodir/freq"), jam::kCreateFailed, ENOENT, true},
      {dir.file("freq"), jam::kSubfieldOverflow, E2BIG, false},  // with a long subject
  };
  for (const auto& c : cases) {
    const std::string subject =
        c.status == jam::kSubfieldOverflow ? std::string(250, 's') : "A.ZIP";
    testing::internal::CaptureStdout();
    const jam::AppendResult result = notify_jam(c.base, "John Public", subject, example_stamp());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.base;
    EXPECT_EQ(result.written, c.status == jam::kOk) << c.base;
    EXPECT_EQ(result.status, c.status) << c.base;
    EXPECT_EQ(result.os_errno, c.os_errno) << c.base;
    EXPECT_EQ(result.at_open, c.at_open) << c.base;
  }
}

// The limit applies to the subfields together, not to one name: the 250-character texts bring them
// to 338 and 337 bytes, which is refused with E2BIG (7), while the 60-character name gives 148 and
// fits.
TEST(JamNotice, TextsTooLongForTheWorkAreaWriteNothing) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  notice_output(base, "John Public", "FIRST.ZIP");
  const std::string before = snapshot(base);
  const std::string long_text(250, 'n');
  for (const auto& [recipient, subject] :
       {std::pair{long_text, std::string("A.ZIP")}, std::pair{std::string("John"), long_text}}) {
    EXPECT_EQ(notice_output(base, recipient, subject), "\nWrite to jam failed errno = 7\n");
    EXPECT_EQ(snapshot(base), before);
  }
  // Longer than a reader's usual 36-character name field, but it fits: stored whole.
  const std::string name(60, 'q');
  EXPECT_EQ(notice_output(base, name, "B.ZIP"), "");
  jam::BaseHeader header;
  std::vector<StoredMessage> messages;
  std::string problem;
  ASSERT_TRUE(jam_test::read_whole_base(base, &header, &messages, &problem)) << problem;
  EXPECT_EQ(messages.back().subfield(jam::kReceiverName), name);
}

TEST(JamNotice, LockedBaseGivesUpAndWritesNothing) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  notice_output(base, "John Public", "FIRST.ZIP");
  dos::File holder;
  // Opened with kDenyNone so that the writer can still open the base; it is the lock on the first
  // byte that stops it. That is why the message about creating the base is absent here, unlike in
  // a sharing conflict.
  ASSERT_TRUE(dos::open_file(base + ".jhr", dos::OpenMode::kReadWrite, dos::Share::kDenyNone,
                             &holder));
  ASSERT_TRUE(dos::try_lock(holder, 0, 1, dos::LockKind::kExclusive));
  const std::string before = snapshot(base);
  EXPECT_EQ(notice_output(base, "John Public", "SECOND.ZIP"),
            "\nWrite to jam failed errno = " + std::to_string(EAGAIN) + "\n");
  EXPECT_EQ(snapshot(base), before);
  // Closing the file gives up the lock, and the same notice then succeeds, so the failed attempt
  // left nothing that blocks a later one.
  dos::close_file(&holder);
  EXPECT_EQ(notice_output(base, "John Public", "SECOND.ZIP"), "");
}

// A write that fails half way (here: the file size limit) takes back what
// it wrote, so no index record is left pointing at a missing header.
TEST(JamNotice, HalfWrittenMessageIsTakenBack) {
  ScratchDir dir;
  const std::string base = dir.file("freq");
  notice_output(base, "John Public", "FIRST.ZIP");
  const std::string before = snapshot(base);
  const off_t jhr_size = off_t(read_bytes(base + ".jhr").size());

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The size limit is set in a child process, since in the test process it would also hit the
  // files of later tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends a process that writes past its limit; ignored, it lets the write
    // fail with EFBIG, so that the code which takes the message back gets to run.
    signal(SIGXFSZ, SIG_IGN);
    // The new message needs 76 + 104 = 180 bytes in .jhr and the limit leaves room for 90, so the
    // write breaks off inside the subfields. The text and index files stay far below the limit and
    // do not fail.
    struct rlimit limit = {rlim_t(jhr_size + 90), rlim_t(jhr_size + 90)};
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(pipe_fds[1], 1);
    report_jam_notice(base, notify_jam(base, "John Public", "SECOND.ZIP", example_stamp()));
    // Leaves without running the rest of the tests in the child. It does not flush stdio either,
    // so the report has to reach the pipe before this line.
    _exit(0);
  }
  // While the parent keeps its own write end open, the read loop below would never see the end of
  // the output.
  close(pipe_fds[1]);
  std::string output;
  char buffer[256];
  // The pipe is emptied before waiting for the child, so that a child with much to print cannot
  // block on a full pipe while the parent waits for it.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(output, "\nWrite to jam failed errno = " + std::to_string(EFBIG) + "\n");
  EXPECT_EQ(snapshot(base), before);
}

}  // namespace
