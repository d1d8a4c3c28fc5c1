// Directory listings: names looked up in memory without regard to case,
// entries described as they are (links not followed), and a listing that
// catches up with a directory that changed or was replaced.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/platform/dos/scratch.h"

namespace {

namespace fs = std::filesystem;

class ListingTest : public DosScratchTest {
 protected:
  void SetUp() override {
    DosScratchTest::SetUp();
    fs::create_directory(root_ / "IN");
    setenv("FREQ_DRIVE_C", root_.c_str(), 1);
  }
  std::vector<std::string> names(const dos::Listing& listing, const std::string& name) {
    std::vector<std::string> out;
    for (const dos::ListedEntry& e : dos::listing_find(listing, name)) out.push_back(e.name);
    return out;
  }
  // Enough lookups and time for the listing to look at the directory again.
  void let_listing_check(const dos::Listing& listing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int i = 0; i < 64; ++i) dos::listing_find(listing, "NOTHING");
  }
};

TEST_F(ListingTest, NamesAreFoundWithoutRegardToCaseExactSpellingFirst) {
  touch(root_ / "IN" / "file.zip");
  touch(root_ / "IN" / "FILE.ZIP");
  touch(root_ / "IN" / "OTHER.ZIP");
  dos::Listing listing;
  ASSERT_TRUE(dos::open_listing("C:\\in\\", &listing));
  EXPECT_EQ(dos::listing_directory(listing), (root_ / "IN").string() + "/");
  std::vector<std::string> found = names(listing, "File.Zip");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(names(listing, "file.zip").front(), "file.zip");
  EXPECT_EQ(names(listing, "FILE.ZIP").front(), "FILE.ZIP");
  EXPECT_TRUE(names(listing, "MISSING.ZIP").empty());
  EXPECT_TRUE(names(listing, "*.ZIP").empty()) << "no wildcards in a lookup";
}

TEST_F(ListingTest, EntriesAreDescribedAsTheyAreLinksNotFollowed) {
  touch(root_ / "IN" / "FILE.ZIP");
  touch(root_ / "SECRET.TXT");
  fs::create_directory(root_ / "IN" / "DIR.ZIP");
  fs::create_symlink(root_ / "SECRET.TXT", root_ / "IN" / "LINK.ZIP");
  fs::create_symlink(root_ / "GONE", root_ / "IN" / "DANGLING.ZIP");
  dos::Listing listing;
  ASSERT_TRUE(dos::open_listing(at("IN"), &listing));
  struct Case {
    const char* name;
    dos::EntryKind kind;
  } cases[] = {{"FILE.ZIP", dos::EntryKind::kFile},
               {"DIR.ZIP", dos::EntryKind::kDirectory},
               {"LINK.ZIP", dos::EntryKind::kSymbolicLink},
               {"DANGLING.ZIP", dos::EntryKind::kSymbolicLink}};
  for (const Case& c : cases) {
    std::vector<dos::ListedEntry> found = dos::listing_find(listing, c.name);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].kind, c.kind) << c.name;
  }
}

TEST_F(ListingTest, MissingOrUnreadableDirectoryFails) {
  dos::Listing listing;
  EXPECT_FALSE(dos::open_listing(at("NOWHERE"), &listing));
  touch(root_ / "PLAIN");
  EXPECT_FALSE(dos::open_listing(at("PLAIN"), &listing));
  EXPECT_FALSE(dos::open_listing("Q:\\IN\\", &listing)) << "unmapped drive";
}

TEST_F(ListingTest, ArrivalsDuringTheRunAreFoundOnceTheListingLooksAgain) {
  dos::Listing listing;
  ASSERT_TRUE(dos::open_listing(at("IN"), &listing));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new change time
  touch(root_ / "IN" / "LATE.ZIP");
  let_listing_check(listing);
  EXPECT_EQ(names(listing, "late.zip"), std::vector<std::string>{"LATE.ZIP"});

  // The directory replaced by another of its name: found by its text again.
  fs::rename(root_ / "IN", root_ / "OLD");
  fs::create_directory(root_ / "IN");
  touch(root_ / "IN" / "NEW.ZIP");
  let_listing_check(listing);
  EXPECT_EQ(names(listing, "NEW.ZIP"), std::vector<std::string>{"NEW.ZIP"});
  EXPECT_TRUE(names(listing, "LATE.ZIP").empty());
}

TEST_F(ListingTest, OpeningWithoutFollowingLinksRefusesALink) {
  touch(root_ / "IN" / "FILE.ZIP", "data");
  fs::create_symlink(root_ / "IN" / "FILE.ZIP", root_ / "IN" / "LINK.ZIP");
  dos::File file;
  EXPECT_TRUE(dos::open_file(at("IN/FILE.ZIP"), dos::OpenMode::kReadFileNoLink,
                             dos::Share::kNoFlock, &file));
  dos::close_file(&file);
  errno = 0;
  EXPECT_FALSE(dos::open_file(at("IN/LINK.ZIP"), dos::OpenMode::kReadFileNoLink,
                              dos::Share::kNoFlock, &file));
  EXPECT_EQ(errno, ELOOP);
  dos::FileIdentity of_file, of_link;
  ASSERT_TRUE(dos::entry_identity(at("IN/FILE.ZIP"), &of_file));
  ASSERT_TRUE(dos::entry_identity(at("IN/LINK.ZIP"), &of_link));
  EXPECT_FALSE(of_file == of_link) << "the link itself, not its target";
  EXPECT_EQ(of_file.size, 4);
}

}  // namespace
