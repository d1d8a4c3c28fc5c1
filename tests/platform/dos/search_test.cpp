// DOS wildcards and directory search by pattern and attributes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/platform/dos/scratch.h"

namespace {

// The rows fix how name and extension are split and padded. A name without a dot counts as having
// an empty extension, so "*.*" matches FILE, while "*" without a dot refuses FILE.TXT. The
// extension starts at the last dot: A.TAR.GZ matches "*.GZ" but not "*.TAR". A "?" at the end of a
// part may stand for nothing, so "FILE?.TXT" takes FILE.TXT and FILE1.TXT but not FILE12.TXT.
TEST(Wildcards, DosMeaning) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "FILE.TXT", true},      {"*.*", "FILE", true},
      {"*.*", ".profile", true},      {"*", "FILE", true},
      {"*", "FILE.TXT", false},       {"*.", "README", true},
      {"*.", "README.TXT", false},    {"*.ZIP", "node1.zip", true},
      {"*.zip", "NODE1.ZIP", true},   {"*.ZIP", "NODE1.ZIPX", false},
      {"FILE?.TXT", "FILE1.TXT", true}, {"FILE?.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "FILE12.TXT", false}, {"?.TXT", "AB.TXT", false},
      {"????????.???", "LONGNAME.TXT", true}, {"???.TXT", "ABCD.TXT", false},
      {"*.T?T", "A.TXT", true},       {"*.T?", "A.T", true},
      {"*.T?", "A.TXT", false},       {"A*B.C", "AXXB.C", true},
      {"A*B.C", "AXXC.C", false},     {"*.GZ", "A.TAR.GZ", true},
      {"*.TAR", "A.TAR.GZ", false},   {"R*.*", "README", true},
      {"F*.*", "README", false},      {"NODE1.ZIP", "node1.zip", true},
      {"NODE1.ZIP", "NODE2.ZIP", false}, {"*1.*", "NODE1.ZIP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.match)
        << c.pattern << " vs " << c.name;
  }
  EXPECT_TRUE(dos::has_wildcards("A?.TXT"));
  EXPECT_TRUE(dos::has_wildcards("*"));
  EXPECT_FALSE(dos::has_wildcards("C:\\BBS\\FILE.TXT"));
}

// The directory holds one entry for each thing a search can tell apart: upper and lower case
// names, a dot file, a read-only file, another extension and a subdirectory whose name also fits
// *.TXT.
class FindTest : public DosScratchTest {
 protected:
  void SetUp() override {
    DosScratchTest::SetUp();
    std::filesystem::create_directory("dir");
    // The five bytes are what the size check on this entry expects.
    touch("dir/A.TXT", "12345");
    touch("dir/b.txt");
    touch("dir/.hidden.txt");
    touch("dir/RO.TXT");
    touch("dir/OTHER.DOC");
    std::filesystem::create_directory("dir/SUB.TXT");
    // Mode 0444 has no write permission, which the searches must report as kReadOnly beside
    // kArchive.
    chmod("dir/RO.TXT", 0444);
  }
  // name -> attributes of every entry found.
  std::map<std::string, unsigned> find_all(const std::string& pattern, unsigned attributes) {
    std::map<std::string, unsigned> found;
    dos::FindHandle handle;
    dos::FindEntry entry;
    // find_first already delivers the first entry, so the body runs before find_next is called; a
    // failed find_first leaves the map empty.
    for (bool ok = dos::find_first(pattern, attributes, &handle, &entry); ok;
         ok = dos::find_next(&handle, &entry)) {
      // emplace refuses a name that is already in the map, so an entry returned twice fails the
      // test and isn't silently merged.
      EXPECT_TRUE(found.emplace(entry.name, entry.attributes).second) << entry.name;
    }
    return found;
  }
};

using Found = std::map<std::string, unsigned>;
constexpr unsigned kA = dos::kArchive;

// With attributes 0 the dot file and the subdirectory are left out, but the read-only file is
// still returned: that bit is reported and doesn't restrict the search.
TEST_F(FindTest, OrdinaryEntriesWithoutSpecialAttributes) {
  EXPECT_EQ(find_all("dir/*.TXT", 0),
            (Found{{"A.TXT", kA}, {"b.txt", kA}, {"RO.TXT", kA | dos::kReadOnly}}));
}

// Asking for an attribute widens the search: the ordinary files are still returned beside the
// hidden one.
TEST_F(FindTest, HiddenOnlyWhenAsked) {
  EXPECT_EQ(find_all("dir/*.TXT", dos::kHidden),
            (Found{{"A.TXT", kA}, {"b.txt", kA}, {"RO.TXT", kA | dos::kReadOnly},
                   {".hidden.txt", kA | dos::kHidden}}));
}

TEST_F(FindTest, DirectoriesOnlyWhenAsked) {
  EXPECT_EQ(find_all("dir/*.TXT", dos::kDirectory),
            (Found{{"A.TXT", kA}, {"b.txt", kA}, {"RO.TXT", kA | dos::kReadOnly},
                   {"SUB.TXT", dos::kDirectory}}));
  // "." and ".." are never returned.
  Found all = find_all("dir/*.*", dos::kDirectory | dos::kHidden);
  EXPECT_EQ(all.count("."), 0u);
  EXPECT_EQ(all.count(".."), 0u);
  // Four files without a leading dot, the dot file and the subdirectory.
  EXPECT_EQ(all.size(), 6u);
}

// Directory and file are both asked for in the wrong case, and the entry must carry the name as it
// is on disk.
TEST_F(FindTest, LiteralNameFoundInAnyCaseWithSizeAndTime) {
  dos::FindHandle handle;
  dos::FindEntry entry;
  ASSERT_TRUE(dos::find_first("DIR\\a.txt", 0, &handle, &entry));
  EXPECT_EQ(entry.name, "A.TXT");
  EXPECT_EQ(entry.size, 5);
  EXPECT_GT(entry.mtime, 0);
  EXPECT_FALSE(dos::find_next(&handle, &entry));
  EXPECT_FALSE(dos::find_next(&handle, &entry));  // stays at the end
}

TEST_F(FindTest, NoMatchIsNotFound) {
  dos::FindHandle handle;
  dos::FindEntry entry;
  errno = 0;
  EXPECT_FALSE(dos::find_first("dir/*.ZIP", 0, &handle, &entry));
  EXPECT_EQ(errno, ENOENT);
  // A missing literal name and a missing directory fail just like a pattern without matches, so a
  // caller needs no separate check for the directory.
  EXPECT_FALSE(dos::find_first("dir/MISSING.TXT", 0, &handle, &entry));
  EXPECT_FALSE(dos::find_first("nodir/*.*", 0, &handle, &entry));
  // A directory is found by name only with the directory attribute.
  EXPECT_FALSE(dos::find_first("dir/SUB.TXT", 0, &handle, &entry));
  EXPECT_TRUE(dos::find_first("dir/SUB.TXT", dos::kDirectory, &handle, &entry));
}

// A literal name is answered from the directory's index: every spelling of
// the name, the exact one first, and entries that another program adds or
// removes afterwards are seen by the next search.
TEST_F(FindTest, LiteralNameSeesEverySpellingAndLaterChanges) {
  // Two names differing in case alone need a case-sensitive file system; their contents have
  // different lengths.
  touch("dir/Mixed.Zip", "1");
  touch("dir/MIXED.ZIP", "22");
  std::vector<std::string> names;
  dos::FindHandle handle;
  dos::FindEntry entry;
  for (bool ok = dos::find_first("dir/MIXED.ZIP", 0, &handle, &entry); ok;
       ok = dos::find_next(&handle, &entry)) {
    names.push_back(entry.name);
  }
  // The order matters as well as the count: a caller that takes just the first entry gets the
  // exact spelling.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "MIXED.ZIP");
  EXPECT_EQ(names[1], "Mixed.Zip");
  // The directory's time is set back so the change below shows in it
  // whatever the clock's resolution.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "dir", old_times, 0), 0);
  // This miss comes before the file is made, so the search after it must notice the change and not
  // repeat the earlier answer.
  EXPECT_FALSE(dos::find_first("dir/LATE.ZIP", 0, &handle, &entry));
  touch("dir/late.zip", "late");
  ASSERT_TRUE(dos::find_first("dir/LATE.ZIP", 0, &handle, &entry));
  EXPECT_EQ(entry.name, "late.zip");
  // The same steps for a removal: set the time back, search once at that old time, then change the
  // directory. Removing the file moves the time to the present, so the last search can see that
  // what it knew is out of date.
  ASSERT_EQ(utimensat(AT_FDCWD, "dir", old_times, 0), 0);
  ASSERT_TRUE(dos::find_first("dir/LATE.ZIP", 0, &handle, &entry));
  std::filesystem::remove("dir/late.zip");
  EXPECT_FALSE(dos::find_first("dir/LATE.ZIP", 0, &handle, &entry));
}

// The mapping is looked up at each search: once the variable is gone, the same pattern that found
// OTHER.DOC fails.
TEST_F(FindTest, DosPatternOnAMappedDrive) {
  setenv("FREQ_DRIVE_F", root_.c_str(), 1);
  EXPECT_EQ(find_all("F:\\DIR\\*.DOC", 0), (Found{{"OTHER.DOC", kA}}));
  unsetenv("FREQ_DRIVE_F");
  dos::FindHandle handle;
  dos::FindEntry entry;
  EXPECT_FALSE(dos::find_first("F:\\DIR\\*.DOC", 0, &handle, &entry));
}

}  // namespace
