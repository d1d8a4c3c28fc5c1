// The FILES owner: the name rule, the walk in F_NAME order, and records
// named by their place (withdrawn, found again, removed).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/files_table.h"
#include "tests/support/scratch_test.h"

namespace {

TEST(RequestableName, PathsDrivesDotsAndWildcardsNeverReachARequest) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"FILES.ZIP", true}, {"README", true},     {".PROFILE", true}, {"A-B_C~1.TXT", true},
      {"..", false},       {".", false},         {"...", false},     {"../ETC", false},
      {"..\\X.ZIP", false}, {"DIR/X.ZIP", false}, {"C:X.ZIP", false}, {"C:", false},
      {"*.ZIP", false},    {"FILE?.ZIP", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_requestable_name(c.name), c.ok) << c.name;
  EXPECT_FALSE(is_requestable_name(std::string_view("A\0B.ZIP", 7)));  // a NUL inside
}

class FilesOwner : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_EQ(open_files_table(), 0);
  }
  void TearDown() override {
    close_files_table();
    ScratchTest::TearDown();
  }

  RequestPlace add(const std::string& name, const std::string& user = "CALLER") {
    RequestPlace place;
    EXPECT_EQ(add_request_record(name, name + " line", user, &place), 0);
    return place;
  }

  // Every record as a walk visits it: name, and "*" before a marked one.
  std::vector<std::string> walked() {
    std::vector<std::string> names;
    EXPECT_EQ(walk_requests_by_name([&](const RequestRow& row) {
                names.push_back((row.is_removed() ? "*" : "") + std::string(row.name()));
              }),
              0);
    return names;
  }
};

TEST_F(FilesOwner, WalkVisitsEveryRecordInNameOrderMarkedOnesToo) {
  add("ZEBRA.ZIP");
  RequestPlace mango = add("MANGO.ZIP");
  add("APPLE.ZIP");
  add("MANGO.ZIP", "OTHER");
  EXPECT_EQ(walked(), (std::vector<std::string>{"APPLE.ZIP", "MANGO.ZIP", "MANGO.ZIP",
                                                "ZEBRA.ZIP"}));
  EXPECT_EQ(remove_request_record(mango), 0);
  std::vector<std::string> after = walked();
  EXPECT_EQ(after.size(), 4u);
  EXPECT_EQ(std::count(after.begin(), after.end(), "*MANGO.ZIP"), 1);
  EXPECT_EQ(request_record_count(), 4);
}

TEST_F(FilesOwner, AddedRecordsPlaceIsItsNumberAndBytes) {
  RequestPlace first = add("ONE.ZIP");
  RequestPlace second = add("TWO.ZIP", "SOMEONE ELSE");
  EXPECT_EQ(first.recno, 1);
  EXPECT_EQ(second.recno, 2);
  EXPECT_EQ(first.bytes.substr(0, 8), " ONE.ZIP");  // deletion flag blank, then F_NAME
  RequestRecord read;
  walk_requests_by_name([&](const RequestRow& row) {
    if (row.name() == "TWO.ZIP") {
      read = row.read();
      EXPECT_EQ(row.place().recno, 2);
      EXPECT_EQ(row.bytes(), second.bytes);
    }
  });
  EXPECT_EQ(read.user, "SOMEONE ELSE");
  EXPECT_EQ(read.desc, "TWO.ZIP line");
  EXPECT_EQ(read.date, day_number());
  EXPECT_FALSE(read.date_unreadable);
}

// The door takes back the request it appended last, and only that one;
// a number holding other bytes (or none) is left alone.
TEST_F(FilesOwner, WithdrawMarksOnlyTheRecordAtItsPlace) {
  RequestPlace kept = add("KEPT.ZIP");
  RequestPlace taken = add("TAKEN.ZIP");
  EXPECT_EQ(withdraw_request_record(taken), 0);
  EXPECT_EQ(walked(), (std::vector<std::string>{"KEPT.ZIP", "*TAKEN.ZIP"}));
  RequestPlace wrong = kept;
  wrong.recno = taken.recno;  // KEPT's bytes under TAKEN's number
  EXPECT_EQ(withdraw_request_record(wrong), xbase::kEnd);
  RequestPlace beyond = kept;
  beyond.recno = 9;
  EXPECT_EQ(withdraw_request_record(beyond), xbase::kEnd);
  EXPECT_EQ(walked(), (std::vector<std::string>{"KEPT.ZIP", "*TAKEN.ZIP"}));
}

// After a pack moved it, a record is found by its bytes only when asked to.
TEST_F(FilesOwner, FindAfterAPackFollowsTheBytesWhenAsked) {
  RequestPlace gone = add("GONE.ZIP");
  RequestPlace moved = add("MOVED.ZIP");
  ASSERT_EQ(remove_request_record(gone), 0);
  ASSERT_EQ(pack_request_records(), 0);
  RequestPlace found;
  EXPECT_FALSE(find_request_record(moved, false, &found));
  ASSERT_TRUE(find_request_record(moved, true, &found));
  EXPECT_EQ(found.recno, 1);
  EXPECT_EQ(found.bytes, moved.bytes);
  EXPECT_FALSE(find_request_record(gone, true, &found));
  EXPECT_EQ(remove_request_record(found), 0);
  EXPECT_FALSE(find_request_record(found, true, &found));  // marked: no longer live
  EXPECT_EQ(walked(), (std::vector<std::string>{"*MOVED.ZIP"}));
}

}  // namespace
