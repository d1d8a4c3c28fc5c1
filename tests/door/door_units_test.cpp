// The door's parts that need no caller: the activity log, texts made safe
// for it, the network list's slot lookups and the shut-down routine.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tables.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "door/door_session.h"
#include "platform/kit/kit.h"
#include "tests/scratch_test.h"

namespace {

// The door's state record the modules are handed, as the door's top hands it.
DoorState door;

TEST(PrintableText, ControlBytesBecomeQuestionMarks) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"JOHN CALLER", "JOHN CALLER"},
      {"EVIL\x1b[2JNAME", "EVIL?[2JNAME"},
      {std::string("A\0B", 3), "A?B"},
      {"\x07\x7f\x1f ", "??? "},
      {"M\x81LLER \x9b", "M\x81LLER \x9b"},  // CP437 letters stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.in;
}

TEST(LogStamp, DayMonthTimeAndTag) {
  std::string stamp = log_stamp();
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex("\\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                        "\\d\\d:\\d\\d:\\d\\d MX40")))
      << stamp;
  EXPECT_LE(stamp.size(), 39u);
}

class ActivityLog : public ScratchTest {};

TEST_F(ActivityLog, RecordsAppendedToARegularFileCreatedWhenMissing) {
  const std::string log_file = "FREQ.LOG";
  log_line(log_file, "> %s %s entered FREQ MOXEL Door\n", "01-Jan 00:00:00 MX40", "JOHN");
  log_line(log_file, "> %s FREQ MOXEL Door 1.00\n", "01-Jan 00:00:01 MX40");
  std::string long_name(2000, 'N');
  log_line(log_file, "> %s\n", long_name.c_str());
  EXPECT_EQ(read_whole_file("FREQ.LOG"),
            "> 01-Jan 00:00:00 MX40 JOHN entered FREQ MOXEL Door\n"
            "> 01-Jan 00:00:01 MX40 FREQ MOXEL Door 1.00\n> " + long_name + "\n");
}

TEST_F(ActivityLog, DirectoryPipeOrNoNameDropTheRecordAtOnce) {
  ASSERT_EQ(mkdir("LOGDIR", 0755), 0);
  ASSERT_EQ(mkfifo("LOGPIPE", 0644), 0);
  for (const char* name : {"LOGDIR", "LOGPIPE", "", "NODIR/FREQ.LOG", "/dev/null"}) {
    auto start = std::chrono::steady_clock::now();
    log_line(name, "> dropped\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty("LOGDIR"));
  EXPECT_FALSE(std::filesystem::exists("NODIR"));
}

TEST_F(ActivityLog, DoorsStartingTogetherOnAMissingLogEachKeepTheirLine) {
  // One of them makes the log while the others look at it: none may take
  // the new log for an entry that is no file and drop its line.
  constexpr int kDoors = 8, kRounds = 30;
  const std::string log_file = "FREQ.LOG";
  for (int round = 0; round < kRounds; ++round) {
    std::filesystem::remove("FREQ.LOG");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> doors;
    for (int d = 0; d < kDoors; ++d) {
      pid_t pid = fork();
      if (pid == 0) {
        close(go[1]);
        char byte = 0;
        if (read(go[0], &byte, 1) != 0) _exit(1);  // all start when the pipe closes
        log_line(log_file, "> door %d\n", d);
        _exit(0);
      }
      doors.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : doors) waitpid(pid, nullptr, 0);
    std::string log = read_whole_file("FREQ.LOG");
    for (int d = 0; d < kDoors; ++d) {
      const std::string line = "> door " + std::to_string(d) + "\n";
      size_t at = log.find(line);
      EXPECT_TRUE(at != std::string::npos && log.find(line, at + 1) == std::string::npos)
          << "round " << round << ", door " << d << ":\n" << log;
    }
  }
}

class DoorNetworks : public ScratchTest {};

TEST_F(DoorNetworks, LookupsFindTheLaterDuplicateAndOnlySlotsInRange) {
  auto record = [](int slot, const char* name) {
    NetworkEntry e;
    e.slot = static_cast<int16_t>(slot);
    e.filelist_name = name;
    e.address = "2:250/" + std::to_string(slot);
    return encode_network_entry(e);
  };
  std::ofstream(kNetworkFileName, std::ios::binary)
      << record(7, "FIRST.LST") << record(250, "HIGH.LST") << record(-1, "LOW.LST")
      << record(7, "LATER.LST") << record(0, "ZERO.LST") << record(199, "TOP.LST") << "short";
  load_door_networks(&door.networks);
  ASSERT_NE(door_network_entry(door.networks, 7), nullptr);
  EXPECT_EQ(door_network_entry(door.networks, 7)->filelist_name, "LATER.LST");
  EXPECT_EQ(door_network_entry(door.networks, 0)->filelist_name, "ZERO.LST");
  EXPECT_EQ(door_network_entry(door.networks, 199)->filelist_name, "TOP.LST");
  for (int slot : {-1, 200, 250, 1, 32767})
    EXPECT_EQ(door_network_entry(door.networks, slot), nullptr) << slot;
  EXPECT_EQ(door.networks.list.entries.size(), 6u);
}

TEST_F(DoorNetworks, AMissingListIsCreatedEmpty) {
  load_door_networks(&door.networks);
  EXPECT_TRUE(std::filesystem::exists(kNetworkFileName));
  EXPECT_EQ(std::filesystem::file_size(kNetworkFileName), 0u);
  for (int slot = 0; slot < kNetworkSlots; ++slot)
    EXPECT_EQ(door_network_entry(door.networks, slot), nullptr);
}

class ShutDown : public ScratchTest {};

// The routine runs as the kit's hook inside a real kit session (its output
// goes to the caller), so each case runs in a child process whose caller
// link is one end of a socket pair; the hook itself checks what it left.
void shut_down_in_a_session(bool had_ansi) {
  int link[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, link) != 0) _exit(20);
  std::ofstream("DOOR32.SYS") << "1\r\n0\r\n38400\r\nBBS\r\n1\r\nJohn Caller\r\nJC\r\n"
                                 "100\r\n60\r\n1\r\n1\r\n";
  setenv("FREQ_LINK", ("fd:" + std::to_string(link[0])).c_str(), 1);
  open_files_table();
  open_users_table();
  kit::start_kit();
  door.session = SessionState{};
  door.session.caller_had_ansi = had_ansi;
  door.session.saved_screen_length = 33;
  kit::control.ansi = true;
  kit::control.screen_length = kUnpagedScreenLength;
  static bool expected_ansi;
  expected_ansi = had_ansi;
  kit::control.before_exit = [] {
    shut_down_session(door);
    if (kit::control.ansi != expected_ansi) _exit(21);
    if (kit::control.screen_length != 33) _exit(22);
    if (files_table.opened.table != nullptr || users_table.opened.table != nullptr) _exit(23);
  };
  kit::exit_kit(0, false);
}

// Whatever happened in the session, the BBS gets the caller's own ANSI
// setting and screen length back, and the tables are closed.
TEST_F(ShutDown, GivesBackTheCallersSettingsAndClosesTheTables) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool had_ansi : {false, true}) {
    EXPECT_EXIT(shut_down_in_a_session(had_ansi), ::testing::ExitedWithCode(0), "")
        << "caller had ANSI: " << had_ansi;
  }
}

}  // namespace
