// The caller's USERS record: found whatever the letter case and trailing
// blanks, brought to today at load, counts written back (never below 0,
// never wrapped), idle callers purged, and the daily limit.
#include "door/user_accounting.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/tables.h"
#include "door/door_state.h"
#include "tests/support/scratch_test.h"

namespace {

// The door's state record the module is handed, as the door's top hands it.
DoorState door;

struct UserRow {
  std::string name;
  int32_t lastcall;
  int32_t totalfr;
  int32_t frtoday;
  int32_t deleted;
  std::string date;
  bool operator==(const UserRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const UserRow& r) {
  return out << "{" << r.name << " last " << r.lastcall << " total " << r.totalfr << " today "
             << r.frtoday << " deleted " << r.deleted << " " << r.date << "}";
}

class UserAccounting : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_EQ(open_users_table(), 0);
    door.session = SessionState{};
    door.counters = UserCounts{};
    door.paths = PathsRecord{};
  }
  void TearDown() override {
    close_users_table();
    ScratchTest::TearDown();
  }

  void add(const UserRow& row) {
    UsersTable& t = users_table;
    xbase::table_start_append(t.opened.table);
    xbase::field_assign_text(t.username, row.name);
    xbase::field_assign_int32(t.lastcall, row.lastcall);
    xbase::field_assign_int32(t.totalfr, row.totalfr);
    xbase::field_assign_int32(t.frtoday, row.frtoday);
    xbase::field_assign_int32(t.deleted, row.deleted);
    xbase::field_assign_text(t.date, row.date);
    ASSERT_EQ(xbase::table_append(t.opened.table), xbase::kOk);
    ASSERT_EQ(xbase::table_flush(t.opened.table), xbase::kOk);
  }

  // Every record in USERNAME_TAG order, as a reader of the table sees it
  // after this door's files are closed and opened again.
  std::vector<UserRow> rows() {
    close_users_table();
    EXPECT_EQ(open_users_table(), 0);
    UsersTable& t = users_table;
    std::vector<UserRow> result;
    xbase::table_select_tag(t.opened.table, t.username_tag);
    for (int rc = xbase::table_go_first(t.opened.table); rc == xbase::kOk;
         rc = xbase::table_skip(t.opened.table)) {
      result.push_back({trim_trailing_space(xbase::field_text(t.username)),
                        xbase::field_int32(t.lastcall), xbase::field_int32(t.totalfr),
                        xbase::field_int32(t.frtoday), xbase::field_int32(t.deleted),
                        trim_trailing_space(xbase::field_text(t.date))});
    }
    return result;
  }

  void call_as(const std::string& name) {
    door.session.user_name = name;
    load_user_record(door);
    store_user_record(door);
  }

  const int32_t today_ = date_code();
  const int16_t day_ = day_number();
  const std::string date_ = date_text();
};

}  // namespace

TEST_F(UserAccounting, FirstCallMakesARecordWithZeroCounts) {
  call_as("JOHN Q. PUBLIC");
  EXPECT_TRUE(door.session.user_record_loaded);
  EXPECT_EQ(door.counters.today, 0);
  EXPECT_EQ(door.counters.total, 0);
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"JOHN Q. PUBLIC", today_, 0, 0, day_, date_}}));
}

TEST_F(UserAccounting, TodaysCountCarriesOverOnlyWithinTheDay) {
  struct {
    const char* what;
    int32_t lastcall;
    int16_t frtoday_loaded;
  } cases[] = {
      {"same day: the limit covers all of the day's calls", 0, 4},
      {"an earlier day: today's count starts at 0", -1, 0},
      {"a year earlier", -1000, 0},
      {"a clock set back: the count is kept", 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    close_users_table();
    std::filesystem::remove("USERS.DBF");
    std::filesystem::remove("USERS.CDX");
    ASSERT_EQ(open_users_table(), 0);
    add({"CALLER", today_ + c.lastcall, 10, 4, day_ - 1, "01/01/99"});
    call_as("Caller");
    EXPECT_EQ(door.counters.today, c.frtoday_loaded);
    EXPECT_EQ(door.counters.total, 10);
    EXPECT_EQ(rows(),
              (std::vector<UserRow>{{"CALLER", today_, 10, c.frtoday_loaded, day_, date_}}));
  }
}

TEST_F(UserAccounting, CountsOfTheCallAreWrittenBack) {
  add({"CALLER", today_, 10, 1, day_, date_});
  call_as("CALLER");
  count_request(door);
  count_request(door);
  store_user_record(door);
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"CALLER", today_, 12, 3, day_, date_}}));
}

TEST_F(UserAccounting, NameMatchesWhateverItsCaseAndTrailingBlanks) {
  // Edited by hand: lower case; and a duplicate in other letter case. The
  // first in tag order ("Mary" sorts before "mary") is the caller's.
  add({"mary  smith   ", today_, 7, 2, day_, date_});
  add({"Mary  Smith", today_, 3, 1, day_, date_});
  add({"MARY  SMITHS", today_, 50, 5, day_, date_});
  call_as("MARY  SMITH");
  EXPECT_EQ(door.counters.total, 3);
  EXPECT_EQ(door.counters.today, 1);
  std::vector<UserRow> all = rows();
  ASSERT_EQ(all.size(), 3u) << "no record added for a caller who has one";
}

TEST_F(UserAccounting, CountsOutOfRangeAreHeldAtTheBounds) {
  // Negative counts would grant requests beyond the limit; counts past 16
  // bits would wrap.
  add({"NEG", today_, -40, -5, day_, date_});
  add({"HUGE", today_, 999999, 70000, day_, date_});
  call_as("NEG");
  EXPECT_EQ(door.counters.today, 0);
  EXPECT_EQ(door.counters.total, 0);
  door.paths.daily_limit = 2;
  EXPECT_TRUE(daily_limit_allows(door));
  count_request(door);
  count_request(door);
  EXPECT_FALSE(daily_limit_allows(door)) << "the limit holds from 0, not from -5";
  store_user_record(door);
  call_as("HUGE");
  EXPECT_EQ(door.counters.today, 32767);
  EXPECT_EQ(door.counters.total, 32767);
  count_request(door);
  EXPECT_EQ(door.counters.total, 32767) << "held at the top, not wrapped";
  store_user_record(door);
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"HUGE", today_, 32767, 32767, day_, date_},
                                          {"NEG", today_, 2, 2, day_, date_}}));
}

TEST_F(UserAccounting, NothingIsWrittenForARecordNotLoadedOrGone) {
  add({"OTHER", today_, 5, 5, day_, date_});
  door.session.user_name = "OTHER";
  door.counters = {0, 0};
  store_user_record(door);  // never loaded: the stored counts stay
  EXPECT_EQ(rows()[0].totalfr, 5);

  call_as("GONE");
  // Another node's purge removed the record meanwhile.
  UsersTable& t = users_table;
  xbase::table_select_tag(t.opened.table, t.username_tag);
  for (int rc = xbase::table_go_first(t.opened.table); rc == xbase::kOk;
       rc = xbase::table_skip(t.opened.table)) {
    if (trim_trailing_space(xbase::field_text(t.username)) == "GONE")
      xbase::table_mark_deleted(t.opened.table);
  }
  xbase::table_pack(t.opened.table);
  count_request(door);
  store_user_record(door);
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"OTHER", today_, 5, 5, day_, date_}}));

  door.session = SessionState{};
  door.session.user_name = "";
  load_user_record(door);  // a blank name is nobody's record
  EXPECT_FALSE(door.session.user_record_loaded);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(UserAccounting, PurgeRemovesCallersIdleForTwoDaysOrMore) {
  add({"TWO DAYS", today_, 1, 1, day_ - 2, date_});
  add({"LONG AGO", today_, 1, 1, day_ - 400, date_});
  add({"BLANK DELETED", today_, 1, 1, 0, date_});
  add({"YESTERDAY", today_, 1, 1, day_ - 1, date_});
  add({"FUTURE", today_, 1, 1, day_ + 3, date_});
  call_as("CURRENT");
  purge_idle_records();
  std::vector<std::string> names;
  for (const UserRow& r : rows()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"CURRENT", "FUTURE", "YESTERDAY"}));
}

TEST_F(UserAccounting, DailyLimitIsASignedComparison) {
  struct {
    int16_t limit;
    int16_t today;
    bool allows;
  } cases[] = {{2, 1, true}, {2, 2, false}, {0, 0, false}, {-1, 0, false}, {32767, 32766, true}};
  for (const auto& c : cases) {
    door.paths.daily_limit = c.limit;
    door.counters.today = c.today;
    EXPECT_EQ(daily_limit_allows(door), c.allows) << c.limit << " " << c.today;
  }
}

namespace {

// Runs `body` in `count` child processes started at one moment, each with
// its own open of USERS (as doors on other nodes have); returns the sum of
// their exit statuses.
template <typename Body>
int on_nodes_at_once(int count, Body body) {
  int go[2];
  if (pipe(go) != 0) return -1;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close_users_table();
      if (open_users_table() != 0) _exit(201);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(200);
      int result = body();
      close_users_table();
      _exit(result);
    }
    children.push_back(pid);
  }
  close(go[0]);
  if (write(go[1], std::string(size_t(count), 'g').data(), size_t(count)) != count) return -1;
  close(go[1]);
  int sum = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    sum += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
  }
  return sum;
}

}  // namespace

// Doors of one caller on several nodes: every request is counted in the
// record under its lock against today's stored count, so together they make
// exactly the limit and the record holds every one of them.
TEST_F(UserAccounting, NodesOfOneCallerShareTheLimitAndLoseNoCount) {
  add({"TWIN", today_ - 1, 100, 9, day_ - 1, "01/01/99"});  // yesterday's count is not today's
  constexpr int kNodes = 4, kTries = 12, kLimit = 25;
  int made = on_nodes_at_once(kNodes, [&] {
    door.session.user_name = "Twin";
    door.paths.daily_limit = kLimit;
    load_user_record(door);
    store_user_record(door);
    int requests = 0;
    for (int i = 0; i < kTries; ++i) {
      if (begin_counted_request(door) != RequestClaim::kAllowed) continue;
      count_request(door);
      ++requests;
    }
    store_user_record(door);
    return requests;
  });
  EXPECT_EQ(made, kLimit);
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"TWIN", today_, 100 + kLimit, kLimit, day_, date_}}));
}

// A request given up after the limit test (its record could not be
// written) is not counted, and the hold is let go for the next one.
TEST_F(UserAccounting, AnUncountedRequestLeavesTheCountsAndTheLock) {
  add({"CALLER", today_, 5, 1, day_, date_});
  door.session.user_name = "CALLER";
  door.paths.daily_limit = 3;
  load_user_record(door);
  ASSERT_EQ(begin_counted_request(door), RequestClaim::kAllowed);
  end_uncounted_request();
  EXPECT_EQ(on_nodes_at_once(1, [] {
              door.session.user_name = "CALLER";
              door.paths.daily_limit = 3;
              door.session.user_record_loaded = true;
              if (begin_counted_request(door) != RequestClaim::kAllowed) return 1;
              count_request(door);
              return 0;
            }),
            0)
      << "the record is free for another node";
  ASSERT_EQ(begin_counted_request(door), RequestClaim::kAllowed);
  count_request(door);
  EXPECT_EQ(begin_counted_request(door), RequestClaim::kOverLimit) << "3 stored today";
  EXPECT_EQ(rows(), (std::vector<UserRow>{{"CALLER", today_, 7, 3, day_, date_}}));
}

// A new caller whose doors start on several nodes at once: one record.
TEST_F(UserAccounting, NewCallerOnManyNodesAtOnceGetsOneRecord) {
  for (int i = 0; i < 300; ++i)
    add({"OTHER " + std::to_string(1000 + i), today_, 0, 0, day_, date_});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "NEW CALLER " + std::to_string(round);
    EXPECT_EQ(on_nodes_at_once(4,
                               [&] {
                                 door.session.user_name = name;
                                 load_user_record(door);
                                 store_user_record(door);
                                 return door.session.user_record_loaded ? 0 : 1;
                               }),
              0);
    int records = 0;
    for (const UserRow& r : rows()) records += r.name == name;
    EXPECT_EQ(records, 1);
  }
}
