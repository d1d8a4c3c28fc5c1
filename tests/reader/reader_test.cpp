// The reader's pure parts and its viewer, on the screen model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "reader/listing.h"
#include "reader/reader.h"
#include "reader/terminal.h"
#include "reader/text_file.h"
#include "reader/viewer.h"

namespace fs = std::filesystem;

namespace reader {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/reader-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& content) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// --------------------------------------------------------------- listing

TEST(ListingLine, Format) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* name;
    int64_t size;
    std::time_t mtime;
    uint8_t attributes;
    const char* line;
  } cases[] = {
      // 2023-06-07 10:20:31 UTC: odd seconds fall to the two-second step.
      {"MOXETAPE.DOC", 1234, 1686133231, dos::kArchive,
       "MOXETAPE.DOC     1234 10:20:30 06/07/123 A"},
      {"A", 0, 315532800, 0, "A                   0 00:00:00 01/01/80 "},
      {"SUB", 0, 1686133259, dos::kDirectory | dos::kHidden,
       "SUB                 0 10:20:58 06/07/123 HD"},
      {"ALL", 7, 1686133231, 0x3F, "ALL                 7 10:20:30 06/07/123 RHSVDA"},
      {"LONGER_THAN_13.TXT", 123456789, 1686133231, dos::kReadOnly | dos::kArchive,
       "LONGER_THAN_13.TXT123456789 10:20:30 06/07/123 RA"},
      {"BIG", 5000000000LL, 1686133231, 0, "BIG          5000000000 10:20:30 06/07/123 "},
  };
  for (const Case& c : cases) {
    dos::FindEntry entry{c.name, c.attributes, c.size, c.mtime};
    EXPECT_EQ(format_listing_line(entry), c.line) << c.name;
  }
}

ListingLine line_named(const std::string& name, const std::string& rest = "") {
  std::string text = name;
  text.resize(std::max<size_t>(13, name.size()), ' ');
  return {text + rest, name, dos::kArchive};
}

TEST(ListingOrder, InsertBeforeFirstNotLess) {
  Listing listing;
  // Names equal in their first 12 characters: the later one goes first.
  for (const char* name : {"B", "ABCDEFGHIJKL_1", "C", "ABCDEFGHIJKL_2", "A", "a", "_"}) {
    insert_listing_line(&listing, line_named(name));
  }
  std::vector<std::string> names;
  for (const auto& line : listing.lines) names.push_back(line.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "ABCDEFGHIJKL_2", "ABCDEFGHIJKL_1", "B",
                                             "C", "_", "a"}));
}

TEST(ListingOrder, BuildMatchesOneByOneInsertion) {
  ScratchDir dir;
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    // Many names share their first 12 characters.
    std::string name = "SAME_PREFIX_" + std::to_string(random() % 1000) + ".TXT";
    if (i % 3 == 0) {
      name.assign(1, char('A' + random() % 26));
      name += std::to_string(i);
    }
    dir.file(name, std::string(i, 'x'));
  }
  mkdir((dir.path() + "/SUBDIR").c_str(), 0755);
  const std::string pattern = dir.path() + "/*.*";
  Listing built;
  build_listing(pattern, &built);

  Listing inserted;
  dos::FindHandle handle;
  dos::FindEntry entry;
  int64_t total = 0;
  for (bool found = dos::find_first(pattern, kAllAttributes, &handle, &entry); found;
       found = dos::find_next(&handle, &entry)) {
    insert_listing_line(&inserted, {format_listing_line(entry), entry.name, entry.attributes});
    total += entry.size;
  }
  ASSERT_EQ(built.lines.size(), inserted.lines.size());
  for (size_t i = 0; i < built.lines.size(); ++i) {
    EXPECT_EQ(built.lines[i].text, inserted.lines[i].text) << i;
  }
  EXPECT_EQ(built.total, total);
}

TEST(CompletePath, Forms) {
  setenv("FREQ_DRIVE_C", "/srv/bbs", 1);
  unsetenv("FREQ_DRIVE_Q");
  struct Case {
    const char* argument;
    const char* cwd;
    PathStatus status;
    const char* completed;
  } cases[] = {
      {"MOXETAPE.DOC", "/home/sysop", PathStatus::kOk, "/home/sysop/MOXETAPE.DOC"},
      {"moxe*.doc", "/", PathStatus::kOk, "/MOXE*.DOC"},
      {"c:*.doc", "/srv/bbs/docs/new", PathStatus::kOk, "C:\\docs\\new\\*.DOC"},
      {"c:x.doc", "/srv/bbs", PathStatus::kOk, "C:\\X.DOC"},
      {"c:x.doc", "/elsewhere", PathStatus::kOk, "C:\\X.DOC"},
      {"c:x.doc", "/srv/bbsother", PathStatus::kOk, "C:\\X.DOC"},
      {"c:\\bbs\\x.doc", "/tmp", PathStatus::kOk, "C:\\BBS\\X.DOC"},
      {"q:x.doc", "/tmp", PathStatus::kOk, "Q:\\X.DOC"},
      {"docs\\x.doc", "/tmp", PathStatus::kOk, "DOCS\\X.DOC"},
      {"/tmp/Mixed/x.doc", "/", PathStatus::kOk, "/tmp/Mixed/x.doc"},
      {"sub/y.txt", "/tmp", PathStatus::kOk, "sub/y.txt"},
  };
  for (const Case& c : cases) {
    std::string completed;
    ASSERT_EQ(complete_path(c.argument, c.cwd, &completed), c.status) << c.argument;
    EXPECT_EQ(completed, c.completed) << c.argument;
  }
  std::string completed = "untouched";
  EXPECT_EQ(complete_path(std::string(81, 'x'), "/", &completed), PathStatus::kArgumentTooLong);
  EXPECT_EQ(complete_path(std::string(80, 'x'), "/", &completed), PathStatus::kOk);
  EXPECT_EQ(completed, "/" + std::string(80, 'X'));  // longer than the argument may be
  EXPECT_EQ(complete_path("/" + std::string(79, 'x'), "/", &completed), PathStatus::kOk);
  EXPECT_TRUE(names_invalid_drive("Q:\\X.DOC"));
  EXPECT_FALSE(names_invalid_drive("C:\\X.DOC"));
  EXPECT_FALSE(names_invalid_drive("/tmp/x"));
  EXPECT_EQ(directory_part("C:\\BBS\\X.DOC"), "C:\\BBS\\");
  EXPECT_EQ(directory_part("C:X.DOC"), "C:");
  EXPECT_EQ(directory_part("/tmp/x"), "/tmp/");
}

// ------------------------------------------------------------ text lines

TEST(TextLines, DosTextAndPieces) {
  ScratchDir dir;
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\r\ntwo\r\n", {"one\n", "two\n"}},
      {"no end", {"no end"}},
      {"lone\rcr\n", {"lone\rcr\n"}},
      {"cr at end\r", {"cr at end\r"}},
      {"text\x1a" "after", {"text"}},
      {"\x1a", {}},
      {std::string(300, 'a') + "\n", {std::string(254, 'a'), std::string(46, 'a') + "\n"}},
      // 254 characters and the line feed: the feed is a line of its own.
      {std::string(254, 'b') + "\nc\n", {std::string(254, 'b'), "\n", "c\n"}},
      {std::string(253, 'd') + "\n", {std::string(253, 'd') + "\n"}},
      {"\n\n", {"\n", "\n"}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::vector<std::string> lines;
    ASSERT_TRUE(read_all_lines(dir.file("T.TXT", c.content), &error, &lines));
    EXPECT_EQ(lines, c.lines) << c.content.substr(0, 40);
  }
  std::string error;
  std::vector<std::string> lines;
  EXPECT_FALSE(read_all_lines(dir.path() + "/MISSING", &error, &lines));
  EXPECT_FALSE(read_all_lines(dir.path(), &error, &lines));  // a directory
}

// Walking back from the last line meets every line walking forward met,
// also across the boundaries of the pieces read and inside long lines.
TEST(TextLines, BackwardWalkMatchesForward) {
  ScratchDir dir;
  std::mt19937 random(11);
  std::string content;
  while (content.size() < (3u << 20)) {
    size_t length = random() % 5 == 0 ? random() % 3000 : random() % 100;
    content += std::string(length, char('a' + random() % 26));
    content += random() % 4 == 0 ? "\r\n" : "\n";
  }
  content[(1u << 20) - 1] = '\r';  // a CR LF split over two reads
  content[1u << 20] = '\n';
  TextDocument document;
  ASSERT_TRUE(open_text_document(dir.file("BIG.TXT", content), &document));
  std::vector<size_t> forward;
  size_t offset = 0;
  ASSERT_TRUE(line_exists(&document, 0));
  do {
    forward.push_back(offset);
    EXPECT_LE(line_at(&document, offset).size(), kMaxLineBytes);
  } while (next_line(&document, offset, &offset));
  std::vector<size_t> backward{offset};
  while (previous_line(&document, offset, &offset)) backward.push_back(offset);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(document.text.find('\r'), std::string::npos);
  close_text_document(&document);
}

TEST(ExpandLine, TabsAndCut) {
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"abc\n", "abc"},
      {"\tx", "        x"},
      {"1234567\tx", "1234567 x"},
      {"12345678\tx", "12345678        x"},
      {std::string(100, 'z'), std::string(78, 'z')},
      {std::string(76, 'z') + "\tq", std::string(78, 'z').replace(76, 2, "  ")},
      {"\x01\x1b\r\n", "\x01\x1b\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_line(c.line), c.shown) << c.line;
}

// ------------------------------------------------------------------ keys

struct ByteSource {
  std::deque<int> bytes;
  static int next(void* context) {
    auto* self = static_cast<ByteSource*>(context);
    if (self->bytes.empty()) return -1;
    int b = self->bytes.front();
    self->bytes.pop_front();
    return b;
  }
};

TEST(Keys, EscapeSequences) {
  struct Case {
    std::string after_escape;
    int key;
    int pushed_back;
  } cases[] = {
      {"", 27, -1},       {"[A", 72, -1},    {"[B", 80, -1},     {"OA", 72, -1},
      {"OB", 80, -1},     {"[5~", 73, -1},   {"[6~", 81, -1},    {"OR", 61, -1},
      {"[13~", 61, -1},   {"[[C", 61, -1},   {"[1;5A", 0, -1},   {"[1;1A", 72, -1},
      {"[C", 77, -1},     {"[24~", 134, -1}, {"[99~", 0, -1},    {"[200~", 0, -1},
      {"x", 27, 'x'},     {"[", 0, -1},      {"[5", 0, -1},      {"[M", 0, -1},
  };
  for (const Case& c : cases) {
    ByteSource source;
    for (char ch : c.after_escape) source.bytes.push_back(uint8_t(ch));
    int pushed = -2;
    EXPECT_EQ(decode_escape(ByteSource::next, &source, &pushed), c.key) << c.after_escape;
    EXPECT_EQ(pushed, c.pushed_back) << c.after_escape;
  }
}

TEST(Glyphs, RawTerminalGetsNoControlBytes) {
  for (int c = 0; c < 256; ++c) {
    std::string raw = glyph_for(uint8_t(c), false);
    ASSERT_EQ(raw.size(), 1u);
    unsigned char b = uint8_t(raw[0]);
    EXPECT_TRUE(b >= 0x20 && b != 0x7F && !(b >= 0x80 && b <= 0x9F)) << c;
  }
  EXPECT_EQ(glyph_for(0xC4, false), "\xC4");
  EXPECT_EQ(glyph_for(0x18, true), "\u2191");
  EXPECT_EQ(glyph_for(0x00, true), " ");
}

// ----------------------------------------------------- whole run, model

struct ScriptedConsole {
  std::deque<int> keys;
  std::vector<Screen> shown;
  std::function<void(size_t)> on_show;
  Console console() {
    Console c;
    c.show = [this](const Screen& s) {
      shown.push_back(s);
      if (on_show) on_show(shown.size());
    };
    c.key = [this] {
      if (keys.empty()) return kEndOfInput;
      int k = keys.front();
      keys.pop_front();
      return k;
    };
    return c;
  }
};

std::vector<std::string> main_window(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 5; row <= 21; ++row) rows.push_back(row_text(screen, row, 2, 78));
  return rows;
}

std::vector<std::string> numbered_page(int first, int last) {
  std::vector<std::string> rows;
  for (int i = first; i <= last; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "line %02d", i);
    rows.push_back(std::string(text) + std::string(71, ' '));
  }
  while (rows.size() < 17) rows.push_back(std::string(78, ' '));
  return rows;
}

TEST(Run, PagingScrollingAndTheEnd) {
  ScratchDir dir;
  std::string content;
  for (int i = 1; i <= 40; ++i) content += "line " + std::string(i < 10 ? "0" : "") +
                                           std::to_string(i) + "\n";
  dir.file("FORTY.TXT", content);
  ScriptedConsole script;
  script.keys = {81, 81, 81, 73, 'P', 72, 72, 27};
  Screen screen;
  RunResult result = run_reader(dir.path() + "/FORTY.TXT", &screen, script.console(), [] {});
  EXPECT_EQ(result.status, 0);
  // Frames: frame, information, listing, first page, one per key, two at the end.
  ASSERT_EQ(script.shown.size(), 4u + 7u + 2u);
  EXPECT_EQ(main_window(script.shown[3]), numbered_page(1, 17));
  EXPECT_EQ(main_window(script.shown[4]), numbered_page(18, 34));
  EXPECT_EQ(main_window(script.shown[5]), numbered_page(35, 40));
  EXPECT_EQ(main_window(script.shown[6]), numbered_page(35, 40));
  EXPECT_EQ(main_window(script.shown[7]), numbered_page(18, 34));
  EXPECT_EQ(script.shown[8].cursor_row, 6);
  EXPECT_EQ(script.shown[9].cursor_row, 5);
  EXPECT_EQ(main_window(script.shown[10]), numbered_page(17, 33));  // scrolled down
  for (int column = 2; column <= 79; ++column) {
    EXPECT_EQ(cell_at(script.shown[10], 5, column).attribute, kTextColour);
  }
  const Screen& end = script.shown[11];
  EXPECT_EQ(row_text(end, 5, 4, 13), "FORTY.TXT    ");
  EXPECT_EQ(cell_at(end, 5, 3).attribute, kTextColour);
  for (int column = 4; column <= 16; ++column) {
    EXPECT_EQ(cell_at(end, 5, column).attribute, kHighlightColour);
  }
  EXPECT_EQ(cell_at(end, 5, 17).attribute, kTextColour);
  EXPECT_EQ(row_text(end, 23, 2, 78), std::string(78, ' '));
  EXPECT_EQ(row_text(screen, 1), std::string(80, ' '));  // all cleared at the end
}

TEST(Run, FileVanishingBeforeItIsOpened) {
  ScratchDir dir;
  const std::string file = dir.file("GONE.TXT", "text\n");
  ScriptedConsole script;
  script.on_show = [&](size_t count) {
    if (count == 3) std::remove(file.c_str());  // the listing is on the screen
  };
  Screen screen;
  RunResult result = run_reader(file, &screen, script.console(), [] {});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(script.shown.size(), 5u);  // nothing viewed
  EXPECT_EQ(row_text(script.shown[3], 5, 4, 8), "GONE.TXT");
}

TEST(Run, InvalidDriveAndEmptyFile) {
  unsetenv("FREQ_DRIVE_Q");
  ScriptedConsole script;
  Screen screen;
  RunResult result = run_reader("q:*.*", &screen, script.console(), [] {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.error_text, "Abnormal program termination\r\n");

  ScratchDir dir;
  dir.file("EMPTY.TXT", "");
  ScriptedConsole empty;
  result = run_reader(dir.path() + "/EMPTY.TXT", &screen, empty.console(), [] {});
  EXPECT_EQ(result.status, 0);
  // The status window names the file; nothing is viewed.
  EXPECT_EQ(empty.shown.size(), 5u);
}

}  // namespace
}  // namespace reader
