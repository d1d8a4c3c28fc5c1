// The notice bases as a delivery meets them: the configured msgbase_type
// picks one, and for each type a mark taken before a notice finds that
// notice after it, and only that one.
#include "import/arrival_notice.h"
#include "import/notice_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/import/hudson_base.h"

namespace fs = std::filesystem;

namespace {

const bool kFastPauses = [] { return setenv("FREQ_WAIT_SCALE", "0.01", 1) == 0; }();

class NoticeBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFastPauses);
    char pattern[] = "/tmp/freq-notice-base-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);  // the Hudson template and journal live here
    fs::create_directory(dir_ / "MSGS");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // The paths record of a base of `type` in MSGS, made as each type needs.
  PathsRecord paths_for(int16_t type) {
    PathsRecord paths;
    paths.msgbase_type = type;
    paths.own_address = "2:250/1";
    paths.hudson_board = 1;
    paths.msgbase_path = (dir_ / "MSGS").string() + "/";
    if (type == 1) {
      hudson_test::make_empty_base(dir_ / "MSGS");
      hudson_test::write_bytes(dir_ / "msg.txt", "Hello @SYSOP@\r");
    }
    if (type == 2) paths.msgbase_path = (dir_ / "MSGS" / "FREQ").string();
    return paths;
  }

  fs::path dir_, old_cwd_;
};

TEST_F(NoticeBaseTest, EachTypeFindsWhatWasWrittenAfterItsMark) {
  // Longer than any base's name and subject fields: each compares as it
  // stores them.
  const std::string long_name(40, 'N'), long_file(80, 'F');
  for (int16_t type : {1, 2, 3}) {
    SCOPED_TRACE("msgbase_type " + std::to_string(type));
    const PathsRecord paths = paths_for(type);
    std::unique_ptr<NoticeBase> base = configured_notice_base(paths);
    const int64_t empty = base->mark();
    EXPECT_EQ(empty, 0);
    EXPECT_FALSE(base->holds_since(empty, "Jo", "A.ZIP"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(base->write("Jo", "A.ZIP", "the file A"), NoticeStatus::kDone);
    EXPECT_EQ(base->write(long_name, long_file, "a long one"), NoticeStatus::kDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(base->holds_since(empty, "Jo", "A.ZIP"));
    EXPECT_TRUE(base->holds_since(empty, long_name, long_file));
    EXPECT_FALSE(base->holds_since(empty, "Jo", "B.ZIP"));
    EXPECT_FALSE(base->holds_since(empty, "Mary", "A.ZIP"));
    const int64_t after = base->mark();
    EXPECT_EQ(after, 2);
    EXPECT_FALSE(base->holds_since(after, "Jo", "A.ZIP"));
    // The delivery's two calls go to the same base.
    EXPECT_EQ(notice_mark(paths), after);
    EXPECT_TRUE(notice_written_since(paths, empty, "Jo", "A.ZIP"));
    EXPECT_FALSE(notice_written_since(paths, after, "Jo", "A.ZIP"));
  }
}

// A directory given without its closing separator: the writer adds one, and
// the check of a notice written since a mark must look where the writer
// wrote, or a run finishing a killed run's delivery writes the notice again.
TEST_F(NoticeBaseTest, AStoredBaseWithoutClosingSeparatorFindsItsNotices) {
  PathsRecord paths = paths_for(3);
  paths.msgbase_path = (dir_ / "MSGS").string();
  std::unique_ptr<NoticeBase> base = configured_notice_base(paths);
  const int64_t empty = base->mark();
  testing::internal::CaptureStdout();
  EXPECT_EQ(base->write("Jo", "A.ZIP", "the file A"), NoticeStatus::kDone);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(dir_ / "MSGS" / "1.MSG"));
  EXPECT_EQ(base->mark(), 1);
  EXPECT_TRUE(base->holds_since(empty, "Jo", "A.ZIP"));
  EXPECT_FALSE(base->holds_since(empty, "Jo", "B.ZIP"));
}

TEST_F(NoticeBaseTest, AnUnknownTypeWritesNothingAndSaysHowToCorrectIt) {
  for (int16_t type : {0, 4}) {
    PathsRecord paths = paths_for(type);
    std::unique_ptr<NoticeBase> base = configured_notice_base(paths);
    EXPECT_EQ(base->mark(), 0);
    EXPECT_TRUE(base->holds_since(0, "Jo", "A.ZIP")) << "nothing to write again";
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_arrival_notice(paths, "Jo", "A.ZIP", "the file A"), NoticeStatus::kDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nInvalid Message Base Type: " + std::to_string(type) +
                  "\n\nUse MOXELCFG.EXE To Correct The Problem\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "MSGS"));
  }
}

TEST_F(NoticeBaseTest, AStoredNoticeThatCannotBeWrittenEndsTheRun) {
  PathsRecord paths = paths_for(3);
  paths.msgbase_path = (dir_ / "NOT-THERE").string() + "/";
  testing::internal::CaptureStdout();
  EXPECT_EQ(send_arrival_notice(paths, "Jo", "A.ZIP", "the file A"),
            NoticeStatus::kStoredMessageFailed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nI was unable to create message file!\n");
}

}  // namespace
