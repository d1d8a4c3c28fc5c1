// The remote file-list readers: the line reader and the window reader must
// hand out exactly the pieces a DOS text-mode fgets with a 512-byte buffer
// reads, at every buffer boundary.
#include "door/remote_file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <random>

#include "file_list_model.h"
#include "tests/support/scratch_test.h"

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

std::vector<std::string> lines_by_reader(const std::string& path) {
  FileListReader reader;
  EXPECT_TRUE(reader.open(path));
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next_line(&line)) lines.emplace_back(line);
  return lines;
}

// The pieces of each window by the rules documented for ListWindow, with
// the window invariants checked on the way.
std::vector<std::string> lines_by_windows(const std::string& path,
                                          size_t window_size = FileListBlockReader::kDefaultWindow) {
  FileListBlockReader reader(window_size);
  EXPECT_TRUE(reader.open(path));
  std::vector<std::string> lines;
  auto add = [&](std::string_view w, size_t from, size_t to) {
    std::string_view piece = w.substr(from, to - from);
    lines.emplace_back(piece.substr(0, piece.find('\0')));
  };
  ListWindow window;
  bool seen_last = false;
  while (reader.next_window(&window)) {
    EXPECT_FALSE(seen_last) << "a window after the last one";
    seen_last = window.last;
    std::string_view w = window.bytes;
    EXPECT_FALSE(w.empty());
    size_t a = 0;
    while (a < w.size()) {
      size_t e = w.find('\n', a);
      if (e != std::string_view::npos) {
        size_t text_end = e > a && w[e - 1] == '\r' ? e - 1 : e;
        for (size_t s = a; s <= text_end; s += kListPieceLength)
          add(w, s, std::min(s + kListPieceLength, text_end));
        a = e + 1;
      } else {
        if (!window.last) {
          EXPECT_EQ((w.size() - a) % kListPieceLength, 0u) << "a window ending inside a piece";
        }
        for (size_t s = a; s < w.size(); s += kListPieceLength)
          add(w, s, std::min(s + kListPieceLength, w.size()));
        a = w.size();
      }
    }
  }
  return lines;
}

struct ReaderCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

class FileListReaderTest : public ScratchTest {};

TEST_F(FileListReaderTest, PiecesAsTextModeReadsThem) {
  const std::string x510 = repeat('x', 510), x511 = repeat('x', 511);
  const std::vector<ReaderCase> cases = {
      {"empty file", "", {}},
      {"one line", "A\n", {"A"}},
      {"no final line feed", "A\nB", {"A", "B"}},
      {"CR LF folded", "A\r\n B\r\n", {"A", " B"}},
      {"lone CR kept inside", "A\rB\n", {"A\rB"}},
      {"lone CR at the end of the file", "A\r", {"A\r"}},
      {"CR CR LF keeps one CR", "A\r\r\n", {"A\r"}},
      {"line of CR alone", "\r\n\r\n", {"", ""}},
      {"empty lines", "\n\n", {"", ""}},
      {"510 characters", x510 + "\nB\n", {x510, "B"}},
      {"511 characters", x511 + "\nB\n", {x511, "", "B"}},
      {"512 characters", x511 + "y\n", {x511, "y"}},
      {"510 characters CR LF", x510 + "\r\nB\n", {x510, "B"}},
      {"511 characters CR LF", x511 + "\r\n", {x511, ""}},
      {"511 characters at the end", x511, {x511}},
      {"1022 characters", x511 + x511 + "\n", {x511, x511, ""}},
      {"Ctrl-Z ends the file", "A\nB\x1a" "C\n", {"A", "B"}},
      {"Ctrl-Z first", "\x1a" "A\n", {}},
      {"CR before Ctrl-Z stays", "A\r\x1a\n", {"A\r"}},
      {"NUL ends the text", std::string("AB\0CD\nE\n", 8), {"AB", "E"}},
      {"NUL first", std::string("\0X\n", 3), {""}},
      {"NUL inside a long line", std::string(10, 'a') + std::string(1, '\0') + repeat('b', 589) + "\n",
       {repeat('a', 10), repeat('b', 89)}},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_whole_file("LIST.TXT", c.bytes);
    EXPECT_EQ(model::lines_of(c.bytes), c.lines) << "the model itself";
    EXPECT_EQ(lines_by_reader("LIST.TXT"), c.lines);
    EXPECT_EQ(lines_by_windows("LIST.TXT"), c.lines);
    EXPECT_EQ(lines_by_windows("LIST.TXT", FileListBlockReader::kSmallestWindow), c.lines);
  }
}

// Line ends and long lines placed across the readers' buffer sizes (the
// line reader reads 256 KiB at a time, the window reader 128 KiB).
TEST_F(FileListReaderTest, BufferBoundaries) {
  for (size_t block : {size_t{128 * 1024}, size_t{256 * 1024}}) {
    for (int shift = -3; shift <= 3; ++shift) {
      SCOPED_TRACE("block " + std::to_string(block) + " shift " + std::to_string(shift));
      // Short lines up to just before the boundary, then a CR LF, a lone CR
      // or a long line straddling it.
      std::string bytes;
      while (bytes.size() + 40 < block) bytes += "FILE.ZIP  12 A file\r\n";
      bytes += repeat('p', block - bytes.size() + shift - 1);
      std::string with_crlf = bytes + "\r\nNEXT.ZIP\r\n";
      std::string with_cr = bytes + "\rNEXT.ZIP\r\n";
      std::string long_line = bytes + repeat('q', 3000) + "\r\nEND\r\n";
      for (const std::string& b : {with_crlf, with_cr, long_line}) {
        write_whole_file("LIST.TXT", b);
        auto expected = model::lines_of(b);
        EXPECT_EQ(lines_by_reader("LIST.TXT"), expected);
        EXPECT_EQ(lines_by_windows("LIST.TXT"), expected);
      }
    }
  }
}

// Random lists built from the troublesome ingredients: lengths around
// multiples of 511, CRs in every position, NULs, binary bytes, Ctrl-Z.
std::string random_list(std::mt19937* rng, size_t target) {
  std::string out;
  auto pick = [&](int n) { return static_cast<int>((*rng)() % static_cast<unsigned>(n)); };
  while (out.size() < target) {
    int kind = pick(12);
    size_t length = kind < 3 ? 511 * static_cast<size_t>(1 + pick(3)) - 2 + pick(5) : pick(90);
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      int r = pick(100);
      line.push_back(r < 2 ? '\r' : r < 3 ? '\0' : r < 5 ? static_cast<char>(pick(256)) : 'a' + pick(26));
    }
    if (line.find('\x1a') != std::string::npos && pick(4) != 0) line.erase(line.find('\x1a'), 1);
    out += line;
    out += pick(4) == 0 ? "\n" : "\r\n";
  }
  if (pick(3) == 0) out.resize(out.size() - 1 - pick(2));
  return out;
}

TEST_F(FileListReaderTest, RandomListsMatchTheModel) {
  std::mt19937 rng(20261224);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = random_list(&rng, round % 10 == 0 ? 400000 : 3000);
    write_whole_file("LIST.TXT", bytes);
    auto expected = model::lines_of(bytes);
    ASSERT_EQ(lines_by_reader("LIST.TXT"), expected);
    ASSERT_EQ(lines_by_windows("LIST.TXT"), expected);
    for (size_t window : {FileListBlockReader::kSmallestWindow, size_t{1500}, size_t{4096}})
      ASSERT_EQ(lines_by_windows("LIST.TXT", window), expected) << "window " << window;
  }
}

// A directory or a named pipe under the list's name must be refused at
// once: a pipe without a writer would stall the caller's session.
TEST_F(FileListReaderTest, OnlyRegularFilesOpen) {
  ASSERT_EQ(mkdir("ADIR", 0755), 0);
  ASSERT_EQ(mkfifo("APIPE", 0644), 0);
  for (const char* name : {"ADIR", "APIPE", "MISSING.TXT"}) {
    SCOPED_TRACE(name);
    auto started = std::chrono::steady_clock::now();
    FileListReader lines;
    FileListBlockReader windows;
    EXPECT_FALSE(lines.open(name));
    EXPECT_FALSE(windows.open(name));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

// A closed or never opened reader hands out nothing.
TEST_F(FileListReaderTest, NothingWithoutAnOpenFile) {
  FileListReader lines;
  FileListBlockReader windows;
  std::string_view line;
  ListWindow window;
  EXPECT_FALSE(lines.next_line(&line));
  EXPECT_FALSE(windows.next_window(&window));
  write_whole_file("LIST.TXT", "A\n");
  ASSERT_TRUE(windows.open("LIST.TXT"));
  windows.close();
  EXPECT_FALSE(windows.next_window(&window));
}

}  // namespace
