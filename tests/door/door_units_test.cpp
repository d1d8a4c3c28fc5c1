// The door's parts that need no caller: the activity log, texts made safe
// for it, the network list's slot lookups and the shut-down routine.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/tables.h"
#include "door/activity_log.h"
#include "door/door_config.h"
#include "door/door_session.h"
#include "door/prompts.h"
#include "platform/kit/kit.h"
#include "tests/support/scratch_test.h"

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

// ------------------------------------------------------------ prompts

// One "Any Key To Continue" of the door's screens: the colour-coded text it
// has always been written as, and the named prompt that stands for it.
struct PromptCase {
  const char* what;
  std::function<void()> as_text;
  AnyKey prompt;
};

const std::vector<PromptCase>& prompt_cases() {
  static const std::vector<PromptCase> cases = {
      {"queue dialogues",
       [] { kit::print_formatted("@\x0f\n\rAny Key To Continue [@\x0c\xfe@\x0f]"); },
       AnyKey::kPlain},
      {"queue full",
       [] { kit::print_formatted("@\x0f\n\rAny Key To Continue[@\x0c\xfe@\x0f]"); },
       AnyKey::kNoBlankBeforeBox},
      {"file list, search found",
       [] { kit::print_formatted("@\x0f\n\r Any Key To Continue [@\x0c\xfe@\x0f]"); },
       AnyKey::kIndented},
      {"purged",
       [] { kit::print_formatted("@\x0f\n\r\n\r Any Key To Continue [@\x0c\xfe@\x0f]"); },
       AnyKey::kIndentedAfterBlankLine},
      {"queue shown",
       [] { kit::print_formatted("@\x0f\n\r\n\rAny Key To Continue [@\x0c\xfe@\x0f]"); },
       AnyKey::kAfterBlankLine},
      {"network list page",
       [] { kit::print_formatted("@\x07 Any Key To Continue [@\x0c\xfe@\x07]"); },
       AnyKey::kGreyOnLine},
      {"no such area",
       [] { kit::print_formatted("@\x07\n\r Any Key To Continue [@\x0c\xfe@\x07]"); },
       AnyKey::kGreyIndented},
      {"search found nothing",
       [] { kit::print_formatted("@\x0e Any Key To Continue [@\x0c\xfe@\x0e]"); },
       AnyKey::kYellowOnLine},
      {"FREQ window",
       [] { kit::print_formatted("@\x1f Any Key To Continue [@\x10\xfe@\x1f]"); },
       AnyKey::kFreqWindow},
      {"file list missing (in the colour of the lines before it)",
       [] { kit::print_formatted(" Any Key To Continue"); },
       AnyKey::kUnboxed},
  };
  return cases;
}

// A colour no prompt uses: each case starts from it, so each colour change
// of the case reaches the caller.
constexpr uint8_t kOtherColour = 0x4A;

// In a kit session whose caller link is `link_fd`: each case as text, then
// as the named prompt, between marks.
[[noreturn]] void send_prompt_cases(int link_fd) {
  std::ofstream("DOOR32.SYS") << "1\r\n0\r\n38400\r\nBBS\r\n1\r\nJohn Caller\r\nJC\r\n"
                                 "100\r\n60\r\n1\r\n1\r\n";
  setenv("FREQ_LINK", ("fd:" + std::to_string(link_fd)).c_str(), 1);
  kit::start_kit();
  kit::control.ansi = true;
  auto mark = [](const char* text) {
    kit::set_colour(kOtherColour);
    kit::display(text);
  };
  for (const PromptCase& c : prompt_cases()) {
    mark("\x01");
    c.as_text();
    mark("\x02");
    show_any_key_prompt(c.prompt);
    mark("\x03");
  }
  kit::control.before_exit = [] { _exit(0); };
  kit::exit_kit(0, false);
}

class Prompts : public ScratchTest {};

// What the caller receives from each named prompt is, byte for byte, what
// the text it stands for sends.
TEST_F(Prompts, AnyKeyPromptsSendTheBytesOfTheirTexts) {
  int link[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, link), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(link[1]);
    send_prompt_cases(link[0]);
  }
  close(link[0]);
  std::string received;
  char buffer[4096];
  for (ssize_t got; (got = read(link[1], buffer, sizeof buffer)) > 0;)
    received.append(buffer, size_t(got));
  close(link[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  size_t at = 0;
  for (const PromptCase& c : prompt_cases()) {
    size_t text_at = received.find('\x01', at), prompt_at = received.find('\x02', text_at);
    size_t end = received.find('\x03', prompt_at);
    ASSERT_NE(end, std::string::npos) << c.what;
    std::string as_text = received.substr(text_at + 1, prompt_at - text_at - 1);
    std::string as_prompt = received.substr(prompt_at + 1, end - prompt_at - 1);
    EXPECT_NE(as_text.find("Any Key To Continue"), std::string::npos) << c.what;
    EXPECT_EQ(as_prompt, as_text) << c.what;
    at = end + 1;
  }
}

}  // namespace
