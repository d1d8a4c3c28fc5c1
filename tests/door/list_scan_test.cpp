// The add dialogue's view of a remote file list: which lines name a file,
// the pieces a long or odd line is read in, and which names may be
// requested at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "door/remote_file_list.h"
#include "door/request_queue.h"
#include "tests/door/file_list_model.h"
#include "tests/support/scratch_test.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> reader_pieces(const fs::path& path) {
  FileListReader reader;
  EXPECT_TRUE(reader.open(path.string()));
  std::vector<std::string> pieces;
  std::string_view line;
  while (reader.next_line(&line)) pieces.emplace_back(line);
  return pieces;
}

class ListScan : public ScratchTest {
 protected:
  // The list line found for `name` in a list of `bytes`, or "<none>".
  std::string found(const std::string& bytes, const std::string& name) {
    write_whole_file(root_ / "LIST.TXT", bytes);
    std::string line;
    return find_list_line((root_ / "LIST.TXT").string(), name, &line) ? line : "<none>";
  }
};

}  // namespace

TEST_F(ListScan, PiecesAreTheLineBufferRules) {
  const std::string cases[] = {
      "",
      "A\n",
      "A",
      "A\r\nB\r\n",
      "A\rB\n",                             // CR without LF stays in the line
      "A\r\r\nB",                           // CR CR LF: one CR stays
      std::string(510, 'x') + "\r\n" + "NEXT\n",
      std::string(511, 'x') + "\r\n" + "NEXT\n",  // CR LF right after a full piece
      std::string(512, 'x') + "\n",
      std::string(1200, 'y') + "TAIL",
      std::string("NUL\0HIDDEN REST\nB\n", 19),
      "BEFORE\nCUT\x1a" "AFTER\n",
      "\n\n\n",
  };
  int n = 0;
  for (const std::string& raw : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    write_whole_file(root_ / "L.TXT", raw);
    EXPECT_EQ(reader_pieces(root_ / "L.TXT"), model::lines_of(raw));
  }
}

TEST_F(ListScan, PiecesAgreeOnRandomTextAcrossReadBlocks) {
  // Lines of every length, CRs in odd places, NULs and long runs: more
  // than one 256 KB read block, so lines straddle block ends.
  std::mt19937 random(11);
  const char alphabet[] = {'A', 'b', ' ', '\t', '.', '\r', '\n', '\0', '\x80', '\xff'};
  for (int round = 0; round < 6; ++round) {
    std::string raw;
    while (raw.size() < 600 * 1024) {
      int kind = random() % 10;
      size_t run = kind == 0 ? random() % 3000 : random() % 80;
      for (size_t i = 0; i < run; ++i) raw += alphabet[random() % (kind < 5 ? 5 : 10)];
      raw += (random() % 2) ? "\r\n" : "\n";
    }
    write_whole_file(root_ / "R.TXT", raw);
    EXPECT_EQ(reader_pieces(root_ / "R.TXT"), model::lines_of(raw)) << "round " << round;
  }
}

TEST_F(ListScan, OnlyTheWholeFileNameOfAFileLineMatches) {
  const std::string list =
      "FOO.ZIP     1234  Foo for you\r\n"
      " BAR.ZIP    indented: a continuation\r\n"
      "\tTAB.ZIP   tab first\r\n"
      "\x7f" "DEL.ZIP  DEL first\r\n"
      "\xb0HIGH.ZIP high first\r\n"
      "BAZ.ZIP\r\n"
      "QUX.ZIP\tno space after the name\r\n";
  struct {
    const char* name;
    const char* line;
  } cases[] = {
      {"FOO.ZIP", "FOO.ZIP     1234  Foo for you"},
      {"foo.zip", "FOO.ZIP     1234  Foo for you"},  // the caller's case does not matter
      {"FOO", "<none>"},                            // a prefix is not the name
      {"FOO.ZI", "<none>"},
      {"FOO.ZIPX", "<none>"},
      {"BAR.ZIP", "<none>"},
      {"TAB.ZIP", "<none>"},
      {"DEL.ZIP", "<none>"},
      {"HIGH.ZIP", "<none>"},
      {"BAZ.ZIP", "BAZ.ZIP"},                   // the whole line when there is no space
      {"QUX.ZIP", "<none>"},                    // the name runs to the first space
  };
  for (const auto& c : cases) EXPECT_EQ(found(list, c.name), c.line) << c.name;
}

TEST_F(ListScan, ListLinesAreCutAtSeventyNineAndLongLinesJudgedInPieces) {
  std::string long_line = "LONG.ZIP " + std::string(100, 'd');
  EXPECT_EQ(found(long_line + "\n", "LONG.ZIP"), long_line.substr(0, 79));
  // Text beyond the 511th character starts a piece of its own.
  std::string hidden = std::string(511, ' ') + "HIDDEN.ZIP  in the second piece\n";
  EXPECT_EQ(found(hidden, "HIDDEN.ZIP"), "HIDDEN.ZIP  in the second piece");
  std::string shifted = std::string(510, ' ') + "HIDDEN.ZIP  not at a piece start\n";
  EXPECT_EQ(found(shifted, "HIDDEN.ZIP"), "<none>");
  // The first matching line is the one taken.
  EXPECT_EQ(found("A.ZIP first\nA.ZIP second\n", "A.ZIP"), "A.ZIP first");
}

TEST_F(ListScan, BadListsFindNothingAndNeverHang) {
  std::string binary;
  std::mt19937 random(5);
  for (int i = 0; i < 100000; ++i) binary += char(random());
  EXPECT_EQ(found(binary, "A.ZIP"), "<none>");
  EXPECT_EQ(found("", "A.ZIP"), "<none>");
  EXPECT_EQ(found(std::string("A.ZIP\0 tail\n", 12), "A.ZIP"), "A.ZIP");  // NUL ends the text
  EXPECT_EQ(found(std::string("\0A.ZIP\n", 7), "A.ZIP"), "<none>");
  EXPECT_EQ(found("X.ZIP one\rA.ZIP two\r", "A.ZIP"), "<none>")  // CR alone ends no line
      << "a CR without LF is part of the line";
  EXPECT_EQ(found("X.ZIP one\x1a\nA.ZIP after the end\n", "A.ZIP"), "<none>");

  std::string line;
  fs::create_directory(root_ / "ADIR");
  EXPECT_FALSE(find_list_line((root_ / "ADIR").string(), "A.ZIP", &line));
  EXPECT_FALSE(find_list_line((root_ / "MISSING.TXT").string(), "A.ZIP", &line));
  ASSERT_EQ(mkfifo((root_ / "PIPE").c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(find_list_line((root_ / "PIPE").string(), "A.ZIP", &line));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "a pipe with no writer must not be waited on";
}

TEST_F(ListScan, OneFiftyMegabyteLineIsScannedInPieces) {
  // One line of 50 MB without a line end: 102,400 pieces of 511 characters
  // (but for the last); a name exactly at a piece start is found.
  const size_t size = 50u * 1024 * 1024;
  std::string raw(size, 'z');
  const size_t piece_start = 511 * 4000;
  raw.replace(piece_start, 11, "DEEP.ZIP ok");
  write_whole_file(root_ / "ONE.TXT", raw);
  std::string line;
  ASSERT_TRUE(find_list_line((root_ / "ONE.TXT").string(), "DEEP.ZIP", &line));
  EXPECT_EQ(line, raw.substr(piece_start, 79));
  EXPECT_FALSE(find_list_line((root_ / "ONE.TXT").string(), "NONE.ZIP", &line));
}
