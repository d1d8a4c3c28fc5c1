// Opening or creating FILES and USERS, the request record, and the date
// values written into the tables.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/files_table.h"
#include "common/tables.h"
#include "tests/platform/xbase/test_support.h"

using namespace xbase_test;

namespace {

// Runs open_or_create_table for FILES in a child; returns its exit status
// (0 when it opened) and leaves what it wrote on disk.
int open_files_in_child() {
  pid_t pid = fork();
  if (pid == 0) {
    // As the programs end on a refused table: with the engine's status.
    if (int refused = open_files_table()) _exit(refused & 0xFF);
    close_files_table();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenOrCreate, NeitherFileExists) {
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  EXPECT_EQ(xbase::table_record_count(files_table.opened.table), 0);
  EXPECT_NE(files_table.f_name_tag, nullptr);
  close_files_table();
  EXPECT_TRUE(std::filesystem::exists("FILES.DBF"));
  EXPECT_TRUE(std::filesystem::exists("FILES.CDX"));
  EXPECT_EQ(std::filesystem::file_size("FILES.DBF"), 32u * 4 + 33 + 1);
}

TEST(OpenOrCreate, MissingIndexIsBuiltFromTheRecords) {
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  add_request_record("ZEBRA.ZIP", "zebra line", "SOMEONE");
  add_request_record("APPLE.ZIP", "apple line", "SOMEONE");
  close_files_table();
  std::filesystem::remove("FILES.CDX");
  ASSERT_EQ(open_files_table(), 0);
  xbase::Table* t = files_table.opened.table;
  xbase::table_select_tag(t, files_table.f_name_tag);
  std::vector<std::string> names;
  for (int rc = xbase::table_go_first(t); rc == 0; rc = xbase::table_skip(t))
    names.push_back(trim_trailing_space(xbase::field_text(files_table.f_name)));
  EXPECT_EQ(names, (std::vector<std::string>{"APPLE.ZIP", "ZEBRA.ZIP"}));
  close_files_table();
}

TEST(OpenOrCreate, StaleIndexOfAMissingTableIsReplaced) {
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  add_request_record("OLD.ZIP", "old", "SOMEONE");
  close_files_table();
  std::filesystem::remove("FILES.DBF");
  ASSERT_EQ(open_files_table(), 0);
  xbase::table_select_tag(files_table.opened.table, files_table.f_name_tag);
  EXPECT_EQ(xbase::table_go_first(files_table.opened.table), xbase::kEnd);
  close_files_table();
}

TEST(OpenOrCreate, RejectedIndexEndsTheRunAndTouchesNoFile) {
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  add_request_record("A.ZIP", "a", "SOMEONE");
  close_files_table();
  write_file("FILES.CDX", std::string(1024, 'G'));  // garbage
  std::string table_before = read_file("FILES.DBF");
  auto files_before = std::distance(std::filesystem::directory_iterator("."), {});
  EXPECT_EQ(open_files_in_child(), xbase::kErrIndexFile & 0xFF);
  EXPECT_EQ(read_file("FILES.CDX"), std::string(1024, 'G'));
  EXPECT_EQ(read_file("FILES.DBF"), table_before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), files_before);
}

TEST(OpenOrCreate, FailedTableCreateLeavesTheIndexAlone) {
  ScratchDir dir;
  std::filesystem::create_directory("FILES.DBF");  // neither opened nor created
  write_file("FILES.CDX", "old index");
  EXPECT_EQ(open_files_in_child(), xbase::kErrCreate & 0xFF);
  EXPECT_EQ(read_file("FILES.CDX"), "old index");
}

// Programs started together on a fresh installation: each opens the
// tables (one of them makes them), appends while the others hold them
// open, and every record is there afterwards.
TEST(OpenOrCreate, ProgramsStartedTogetherShareTheNewTables) {
  ScratchDir dir;
  constexpr int kPrograms = 6;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kPrograms; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(ready[1]);
      char go;
      if (read(ready[0], &go, 1) != 1) _exit(90);  // all start at once
      if (int refused = open_files_table()) _exit(refused & 0xFF);
      if (int refused = open_users_table()) _exit(refused & 0xFF);
      int rc = add_request_record("FILE" + std::to_string(i) + ".ZIP", "line", "CALLER");
      sleep(1);  // still holding the tables while the others append
      close_users_table();
      close_files_table();
      _exit(rc == 0 ? 0 : 91);
    }
    children.push_back(pid);
  }
  close(ready[0]);
  ASSERT_EQ(write(ready[1], std::string(kPrograms, 'g').data(), kPrograms), kPrograms);
  close(ready[1]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ASSERT_EQ(open_files_table(), 0);
  EXPECT_EQ(xbase::table_record_count(files_table.opened.table), kPrograms);
  close_files_table();
}

TEST(OpenOrCreate, DamagedTableEndsTheRun) {
  ScratchDir dir;
  write_file("FILES.DBF", std::string(40, '\x03'));
  EXPECT_EQ(open_files_in_child(), xbase::kErrDataFile & 0xFF);
  EXPECT_EQ(read_file("FILES.DBF"), std::string(40, '\x03'));
  EXPECT_FALSE(std::filesystem::exists("FILES.CDX"));
}

TEST(RequestRecord, FieldsAreCutToTheirWidths) {
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  std::string long_name(40, 'N');
  ASSERT_EQ(add_request_record("FILE.ZIP", std::string(100, 'd'), long_name), 0);
  xbase::table_go_first(files_table.opened.table);
  EXPECT_EQ(xbase::field_text(files_table.f_user), std::string(34, 'N'));
  EXPECT_EQ(xbase::field_text(files_table.f_desc), std::string(81, 'd'));
  EXPECT_EQ(xbase::field_int16(files_table.f_date), day_number());
  close_files_table();
  // The record on disk: flag, 13 + 81 + 34 + 6 bytes.
  std::string bytes = read_file("FILES.DBF");
  ASSERT_EQ(bytes.size(), 161u + 135 + 1);
  EXPECT_EQ(bytes.substr(161, 14), " FILE.ZIP     ");
}

TEST(RequestRecord, UsersTableOpensWithItsSchema) {
  ScratchDir dir;
  ASSERT_EQ(open_users_table(), 0);
  EXPECT_NE(users_table.username_tag, nullptr);
  EXPECT_EQ(xbase::field_width(users_table.date), 9);
  close_users_table();
  EXPECT_EQ(std::filesystem::file_size("USERS.DBF"), 32u * 6 + 33 + 1);
  EXPECT_EQ(read_file("USERS.DBF")[10], char(79));  // record length
}

// What a sysop's xBase tool reads of both tables: Perl's XBase lists the
// records with their deletion flags, XBase::Index the keys of each tag
// under its stored name (USERNAME_TAG is kept as USERNAME_T).
TEST(RequestRecord, PerlXBaseReadsBothTablesAndTheirTags) {
  if (system("perl -MXBase -MXBase::Index -e 1 2>/dev/null") != 0)
    GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) not installed";
  ScratchDir dir;
  ASSERT_EQ(open_files_table(), 0);
  for (const char* name : {"ZEBRA.ZIP", "APPLE.ZIP", "MANGO.LZH", "APPLE.ZIP"})
    ASSERT_EQ(add_request_record(name, std::string("line of ") + name, "A CALLER"), 0);
  xbase::Table* files = files_table.opened.table;
  xbase::table_select_tag(files, files_table.f_name_tag);
  ASSERT_EQ(xbase::table_go_first(files), 0);  // the first APPLE.ZIP
  xbase::table_mark_deleted(files);
  ASSERT_EQ(xbase::table_flush(files), 0);
  close_files_table();
  ASSERT_EQ(open_users_table(), 0);
  xbase::Table* users = users_table.opened.table;
  for (const char* name : {"SOMEONE ELSE", "A CALLER"}) {
    xbase::table_start_append(users);
    xbase::field_assign_text(users_table.username, name);
    xbase::field_assign_int32(users_table.lastcall, 26356);
    xbase::field_assign_int16(users_table.deleted, 20809);
    xbase::field_assign_text(users_table.date, "12/22/26");
    ASSERT_EQ(xbase::table_append(users), 0);
  }
  ASSERT_EQ(xbase::table_flush(users), 0);
  close_users_table();
  ASSERT_EQ(system("perl -MXBase -e 'for $n (\"FILES\", \"USERS\") { $t=XBase->new($n) or die; "
                   "for $i (0..$t->last_record) { @r=$t->get_record($i); print join(\"|\", @r), \"\\n\" } }'"
                   " > records.txt"),
            0);
  ASSERT_EQ(system("perl -MXBase::Index -e 'for $p ([\"FILES.CDX\", \"F_NAME_TAG\"], "
                   "[\"USERS.CDX\", \"USERNAME_T\"]) { $x=XBase::Index->new($p->[0], tag=>$p->[1], "
                   "type=>\"char\") or die; $x->prepare_select; while (@k=$x->fetch) { "
                   "$k[0] =~ s/ +$//; print \"$k[0] $k[1]\\n\" } }' > keys.txt"),
            0);
  const int16_t today = day_number();
  const std::string d = std::to_string(today);
  EXPECT_EQ(read_file("records.txt"),
            "0|ZEBRA.ZIP|line of ZEBRA.ZIP|A CALLER|" + d + "\n"
            "1|APPLE.ZIP|line of APPLE.ZIP|A CALLER|" + d + "\n"
            "0|MANGO.LZH|line of MANGO.LZH|A CALLER|" + d + "\n"
            "0|APPLE.ZIP|line of APPLE.ZIP|A CALLER|" + d + "\n"
            "0|SOMEONE ELSE|26356|||20809|12/22/26\n"
            "0|A CALLER|26356|||20809|12/22/26\n");
  EXPECT_EQ(read_file("keys.txt"),
            "APPLE.ZIP 2\nAPPLE.ZIP 4\nMANGO.LZH 3\nZEBRA.ZIP 1\n"
            "A CALLER 2\nSOMEONE ELSE 1\n");
}

TEST(DateValues, DayNumberChangesAtTheDayBoundary) {
  const std::time_t boundary = std::time_t(20809) * 86400;
  EXPECT_EQ(day_number_at(boundary - 1), 20808);
  EXPECT_EQ(day_number_at(boundary), 20809);
  EXPECT_EQ(day_number_at(boundary + 86399), 20809);
  EXPECT_EQ(day_number_at(std::time_t(32767) * 86400), 32767);
}

// day_number() reads the OS layer's clock: set through the test clock to
// noon UTC of known dates in a probe program (the clock of this process
// may have been read already), it gives the days counted on the calendar
// from 1970-01-01 to each date, and the request record the probe writes
// carries the same day.
TEST(DateValues, DayNumberOfTheClockAtKnownDates) {
  const struct {
    const char* date;
    const char* noon_utc;  // seconds since 1970 at 12:00 UTC of the date
    const char* day;       // days from 1970-01-01 to the date
  } kDates[] = {
      {"1970-01-02", "129600", "1"},
      {"2000-01-01", "946728000", "10957"},
      {"2000-02-29", "951825600", "11016"},
      {"2024-02-29", "1709208000", "19782"},
      {"2026-12-22", "1797940800", "20809"},
      {"2038-01-18", "2147428800", "24854"},
  };
  for (const auto& d : kDates) {
    SCOPED_TRACE(d.date);
    const std::string command = std::string("TZ=UTC FREQ_TEST_TIME=") + d.noon_utc + " '" +
                                TABLES_DAY_PROBE + "'";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char line[32] = {};
    const bool read = std::fgets(line, sizeof line, probe) != nullptr;
    const int status = pclose(probe);
    ASSERT_TRUE(read);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(line), std::string(d.day) + "\n");
  }
}

TEST(DateValues, DateCodeAndText) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t day_123_of_1994 = 767923200 + 3600;  // 1994-05-03 01:00 UTC
  EXPECT_EQ(date_code_at(day_123_of_1994), 94123);
  EXPECT_EQ(date_text_at(day_123_of_1994), "05/03/94");
  EXPECT_EQ(date_code_at(std::time_t(946684800)), 1);  // 2000-01-01: "00001"
}

// The day numbers and date codes at the edges of their ranges, by the
// clock value alone: past 2038 they go on; the 16-bit day number is
// positive through 2059-09-18 (day 32767) and turns to -32768 the day
// after, counting on from there; the "%y%j" code restarts at 1 in 2100.
TEST(DateValues, DayNumbersAndDateCodesAtTheEdgesOfTheirRanges) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    int64_t seconds;
    int16_t day;
    int32_t code;
    const char* text;
  } kCases[] = {
      {0, 0, 70001, "01/01/70"},
      {2147483647, 24855, 38019, "01/19/38"},        // the last 32-bit second
      {2147483648, 24855, 38019, "01/19/38"},        // the first after it
      {2214172800, 25627, 40061, "03/01/40"},        // after a leap day
      {int64_t(32767) * 86400 + 86399, 32767, 59261, "09/18/59"},
      {int64_t(32768) * 86400, -32768, 59262, "09/19/59"},
      {int64_t(65535) * 86400, -1, 49157, "06/06/49"},  // 2149
      {int64_t(65536) * 86400, 0, 49158, "06/07/49"},
      {4102444799, -18055, 99365, "12/31/99"},       // 2099-12-31 23:59:59
      {4102444800, -18054, 1, "01/01/00"},           // 2100-01-01
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    const std::time_t when = std::time_t(c.seconds);
    EXPECT_EQ(day_number_at(when), c.day);
    EXPECT_EQ(date_code_at(when), c.code);
    EXPECT_EQ(date_text_at(when), c.text);
  }
}

TEST(DateValues, TrimTrailingSpace) {
  EXPECT_EQ(trim_trailing_space("ABC \t\r\n\v\f"), "ABC");
  EXPECT_EQ(trim_trailing_space("  A B  "), "  A B");
  EXPECT_EQ(trim_trailing_space("   "), "");
}

}  // namespace
