// Matching over one list: the sequence of results the searching screens
// are told of, for the keyword rule and the file-name rule, by the window
// scan and by the line-by-line reference alike.
#include "door/list_search.h"

#include <gtest/gtest.h>

#include <random>

#include "door/case_blind_find.h"
#include "door/remote_file_list.h"
#include "door/searches.h"
#include "file_list_model.h"
#include "tests/support/scratch_test.h"

namespace {

using model::KeywordResult;

// Takes both kinds of result, so one recorder type serves the keyword and the file-name scans. The
// views passed in are copied into owned strings, so the recorded results stay valid whatever the
// scanner does with its buffers after the callback.
class Recorder : public KeywordSink, public FileNameSink {
 public:
  // The number of results to take before asking the scan to stop. With 2, the first callback
  // counts down to 1 and goes on, the second reaches 0 and returns false. The default -1 moves
  // away from 0, so such a recorder lets the scan run to its end.
  explicit Recorder(int stop_after = -1) : stop_after_(stop_after) {}
  bool on_matching_line(bool shown, std::string_view name, std::string_view line) override {
    lines.push_back({shown, std::string(name), std::string(line)});
    return --stop_after_ != 0;
  }
  bool on_matching_name(std::string_view name) override {
    names.emplace_back(name);
    return --stop_after_ != 0;
  }
  std::vector<KeywordResult> lines;
  std::vector<std::string> names;

 private:
  // One countdown for both callbacks: a recorder handed to a keyword scan and then to a file-name
  // scan keeps counting from where the first left off.
  int stop_after_;
};

using KeywordScanFn = ListScan (*)(std::string_view, KeywordScan*, KeywordSink*);
using FileNameScanFn = ListScan (*)(std::string_view, std::string_view, FileNameSink*);

// One way of scanning, as a pair of plain function pointers. The tests loop over these, so each
// expected result is demanded of every way alike.
struct Scanner {
  const char* name;
  KeywordScanFn keyword;
  FileNameScanFn file_name;
};
// The smallest windows put window ends at every kind of place in a short
// list.
const Scanner kScanners[] = {
    {"windows",
     [](std::string_view p, KeywordScan* s, KeywordSink* k) { return scan_list_for_keyword(p, s, k); },
     [](std::string_view p, std::string_view t, FileNameSink* k) {
       // A function pointer carries no default arguments, so a captureless lambda is needed to
       // leave the window size out and still fit the three-parameter type.
       return scan_list_for_file_name(p, t, k);
     }},
    {"small windows",
     [](std::string_view p, KeywordScan* s, KeywordSink* k) {
       return scan_list_for_keyword(p, s, k, FileListBlockReader::kSmallestWindow);
     },
     [](std::string_view p, std::string_view t, FileNameSink* k) {
       return scan_list_for_file_name(p, t, k, FileListBlockReader::kSmallestWindow);
     }},
    {"lines", scan_list_for_keyword_by_lines, scan_list_for_file_name_by_lines},
};

class ListSearchTest : public ScratchTest {};

struct KeywordCase {
  const char* what;
  std::string list;
  std::string keyword;
  // In the order the sink is told: whether the line is shown, the name in force in upper case, and
  // the line in its own letter case without its line end.
  std::vector<KeywordResult> results;
};

TEST_F(ListSearchTest, KeywordResults) {
  // Longer than one 511-byte piece: the 600 letters split into 511 and 89. The second piece starts
  // with a non-blank, so it names a file of its own, which is why the last case expects 89 letters
  // and not 600.
  const std::string long_name(600, 'N');
  const std::vector<KeywordCase> cases = {
      {"any letter case, line as read",
       "PKZ204G.EXE 200k The pkzip archiver\r\nOTHER.TXT nothing\r\n", "ZIP",
       {{true, "PKZ204G.EXE", "PKZ204G.EXE 200k The pkzip archiver"}}},
      {"continued description counts once",
       "DOOM.ZIP 2M shareware game\r\n   shareware episode one\r\n\tmore shareware\r\n", "SHAREWARE",
       {{true, "DOOM.ZIP", "DOOM.ZIP 2M shareware game"},
        {false, "DOOM.ZIP", "   shareware episode one"},
        {false, "DOOM.ZIP", "\tmore shareware"}}},
      {"indented line names the file above",
       "A.ZIP first\r\nB.ZIP second\r\n  keyword here\r\n", "KEYWORD",
       {{true, "B.ZIP", "  keyword here"}}},
      {"empty keyword: every line, one shown per name",
       "A.ZIP x\r\n more\r\nB.ZIP y\r\n\r\n", "",
       {{true, "A.ZIP", "A.ZIP x"}, {false, "A.ZIP", " more"}, {true, "B.ZIP", "B.ZIP y"},
        {true, "", ""}}},
      {"an empty line names nothing",
       "A.ZIP word\r\n\r\n word again\r\n", "WORD",
       {{true, "A.ZIP", "A.ZIP word"}, {true, "", " word again"}}},
      {"a control character names a file", "\x01X.ZIP word\r\n", "WORD",
       {{true, "\x01X.ZIP", "\x01X.ZIP word"}}},
      {"blank-class: VT, FF, CR keep the name",
       "A.ZIP\r\n\vword\r\n\fword\r\n\rword\n", "WORD",
       {{true, "A.ZIP", "\vword"}, {false, "A.ZIP", "\fword"}, {false, "A.ZIP", "\rword"}}},
      {"the same name again after another one is shown again",
       "A.ZIP k\r\nB.ZIP k\r\nA.ZIP k\r\n", "K",
       {{true, "A.ZIP", "A.ZIP k"}, {true, "B.ZIP", "B.ZIP k"}, {true, "A.ZIP", "A.ZIP k"}}},
      {"a name repeated on consecutive lines counts once",
       "A.ZIP k\r\na.zip k\r\n", "K", {{true, "A.ZIP", "A.ZIP k"}, {false, "A.ZIP", "a.zip k"}}},
      {"keyword with blanks", "A.ZIP the pk zip tool\r\nB.ZIP pkzip\r\n", "PK ZIP",
       {{true, "A.ZIP", "A.ZIP the pk zip tool"}}},
      {"punctuation only matches itself", "A.ZIP `x\r\nB.ZIP @x\r\n", "@X",
       {{true, "B.ZIP", "B.ZIP @x"}}},
      {"no match across a piece boundary",
       std::string(509, 'a') + "KEY" + "\r\n", "KEY", {}},
      {"a match in the second piece of a long line",
       std::string(511, 'a') + "KEY rest\r\n", "KEY",
       {{true, "KEY", "KEY rest"}}},
      {"a long line's second piece starting with a blank keeps the name",
       "A.ZIP\r\n" + std::string(511, 'b') + " KEY\r\n", "KEY",
       {{true, std::string(511, 'B'), " KEY"}}},
      {"no match after a NUL", std::string("A.ZIP \0KEY\r\nB.ZIP KEY\r\n", 21), "KEY",
       {{true, "B.ZIP", "B.ZIP KEY"}}},
      {"nothing after Ctrl-Z", "A.ZIP KEY\r\n\x1a" "B.ZIP KEY\r\n", "KEY",
       {{true, "A.ZIP", "A.ZIP KEY"}}},
      {"lone CR inside a line", "A.ZIP\rKEY\r\n", "KEY", {{true, "A.ZIP\rKEY", "A.ZIP\rKEY"}}},
      {"last line without a line feed", "A.ZIP\r\n KEY", "KEY", {{true, "A.ZIP", " KEY"}}},
      {"a long line's second piece names a file of its own", long_name + " KEY\r\n", "KEY",
       {{true, std::string(89, 'N'), std::string(89, 'N') + " KEY"}}},
  };
  // Two lengths in the table matter. 509 letters put K and E at offsets 509 and 510, the end of
  // the first piece, and Y at 511 in the next, so no piece holds KEY. The NUL case passes its
  // length, 21, because a string built from a bare literal would end at the NUL; 21 also leaves
  // off the final CR LF.
  for (const Scanner& scanner : kScanners) {
    for (const KeywordCase& c : cases) {
      SCOPED_TRACE(std::string(scanner.name) + ": " + c.what);
      write_whole_file("LIST.TXT", c.list);
      model::KeywordModel m{c.keyword};
      // Checks the table against the model before the scanner is tried, so a wrong expectation or
      // a wrong model can be told apart from a wrong scanner.
      EXPECT_EQ(m.run(c.list), c.results) << "the model itself";
      // A fresh state for each case: the current name and the last shown name live in it, and
      // leftovers from the case before would change which lines are shown.
      KeywordScan scan;
      scan.keyword = c.keyword;
      Recorder recorder;
      EXPECT_EQ(scanner.keyword("LIST.TXT", &scan, &recorder), ListScan::kDone);
      EXPECT_EQ(recorder.lines, c.results);
    }
  }
}

// M keeps one scan state over all lists: the last shown name carries over,
// and so does the current file name for a list that starts indented.
TEST_F(ListSearchTest, KeywordStateCarriesOverLists) {
  write_whole_file("ONE.TXT", "A.ZIP key\r\n");
  write_whole_file("TWO.TXT", " key continued\r\nA.ZIP key\r\nB.ZIP key\r\n");
  for (const Scanner& scanner : kScanners) {
    SCOPED_TRACE(scanner.name);
    // Declared outside both scans on purpose. The indented first line of TWO.TXT has no name of
    // its own and gets A.ZIP from this state, and A.ZIP is not shown a second time because ONE.TXT
    // already showed it.
    KeywordScan scan;
    scan.keyword = "KEY";
    Recorder recorder;
    scanner.keyword("ONE.TXT", &scan, &recorder);
    scanner.keyword("TWO.TXT", &scan, &recorder);
    std::vector<KeywordResult> expected = {{true, "A.ZIP", "A.ZIP key"},
                                           {false, "A.ZIP", " key continued"},
                                           {false, "A.ZIP", "A.ZIP key"},
                                           {true, "B.ZIP", "B.ZIP key"}};
    EXPECT_EQ(recorder.lines, expected);
  }
}

TEST_F(ListSearchTest, SinkStopsTheScan) {
  write_whole_file("LIST.TXT", "A.ZIP k\r\nB.ZIP k\r\nC.ZIP k\r\n");
  for (const Scanner& scanner : kScanners) {
    SCOPED_TRACE(scanner.name);
    KeywordScan scan;
    scan.keyword = "K";
    // Separate recorders, as each has its own countdown. The first refuses at B.ZIP, its second
    // line, and the other at A.ZIP, its first name.
    Recorder lines(2), names(1);
    EXPECT_EQ(scanner.keyword("LIST.TXT", &scan, &lines), ListScan::kStopped);
    // The return value alone would not show that the scan stopped at once; the count proves that
    // C.ZIP was not reported after the sink had said no.
    EXPECT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(scanner.file_name("LIST.TXT", ".ZIP", &names), ListScan::kStopped);
    EXPECT_EQ(names.names.size(), 1u);
  }
}

TEST_F(ListSearchTest, UnopenableListsReportNotOpened) {
  // On POSIX a directory can be opened for reading, so it has to be refused by a test of its own,
  // unlike the missing file, for which the open itself fails.
  ASSERT_EQ(mkdir("ADIR", 0755), 0);
  for (const Scanner& scanner : kScanners) {
    for (const char* name : {"ADIR", "MISSING.TXT"}) {
      KeywordScan scan;
      scan.keyword = "K";
      Recorder recorder;
      EXPECT_EQ(scanner.keyword(name, &scan, &recorder), ListScan::kNotOpened);
      EXPECT_EQ(scanner.file_name(name, "K", &recorder), ListScan::kNotOpened);
    }
  }
}

struct FileNameCase {
  const char* what;
  std::string list;
  std::string text;
  // Names keep the letter case of the list here, unlike the upper-case names of the keyword
  // results.
  std::vector<std::string> names;
};

TEST_F(ListSearchTest, FileNameResults) {
  const std::vector<FileNameCase> cases = {
      {"a dot matches every name with one",
       "DOOM.ZIP game\r\nREADME read me\r\n x.zip indented\r\n", ".", {"DOOM.ZIP"}},
      {"anywhere in the name, any case", "doom2.exe game\r\nADOOM.ZIP\r\n", "DOOM",
       {"doom2.exe", "ADOOM.ZIP"}},
      {"not in the description", "A.ZIP about doom\r\n", "DOOM", {}},
      {"only file lines (0x21 to 0x7E first)",
       "\tDOOM.ZIP\r\n DOOM.ZIP\r\n\x7f" "DOOM.ZIP\r\n\xb0" "DOOM\r\n~DOOM\r\n", "DOOM", {"~DOOM"}},
      {"question mark is an ordinary character", "A?B.ZIP\r\nAXB.ZIP\r\n", "?", {"A?B.ZIP"}},
      {"the name ends at a NUL", std::string("DO\0OM.ZIP\r\n", 11), "DOOM", {}},
      {"a text with a blank never fits a name", "DOOM ZIP\r\n", "DOOM Z", {}},
      {"empty text: every file line",
       "A.ZIP\r\n cont\r\n\r\nB\r\n", "", {"A.ZIP", "B"}},
      {"a name in a long line's later piece",
       std::string(511, '-') + "HIDDEN.ZIP x\r\n", "HIDDEN", {"HIDDEN.ZIP"}},
      {"no name across a piece boundary",
       std::string(508, 'A') + "HIDDEN\r\n", "HIDDEN", {}},
  };
  // The literals are split after \x7f and \xb0 because a hex escape would swallow the D that
  // follows. In the boundary case 508 letters leave room for HID in the first piece and put DEN in
  // the second, so neither piece has the whole text in its name.
  for (const Scanner& scanner : kScanners) {
    for (const FileNameCase& c : cases) {
      SCOPED_TRACE(std::string(scanner.name) + ": " + c.what);
      write_whole_file("LIST.TXT", c.list);
      EXPECT_EQ(model::file_name_matches(c.list, c.text), c.names) << "the model itself";
      // A file-name scan takes no state from its caller, so a new recorder is all that a case
      // needs to start clean.
      Recorder recorder;
      EXPECT_EQ(scanner.file_name("LIST.TXT", c.text, &recorder), ListScan::kDone);
      EXPECT_EQ(recorder.names, c.names);
    }
  }
}

TEST(FileNameText, Reduction) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.*", "."},        {"*.ZIP", ".ZIP"},  {"PKZ*", "PKZ"},     {"DOOM*.ZIP", "DOOM"},
      {"DOOM.ZIP", "DOOM.ZIP"}, {"***A**B", "A"}, {"*", ""},         {"****", ""},
      {"*?*?*?*?*?*?", "?"}, {"?", "?"},      {"", ""},
  };
  for (auto [text, reduced] : cases) {
    // Leading asterisks are dropped, then the text is cut at the next one: "***A**B" becomes
    // "A**B" and then "A". A question mark is kept as it is.
    EXPECT_EQ(reduce_file_name_text(text), reduced) << text;
    // A reduced text holds no asterisk, so reducing it again must change nothing.
    EXPECT_EQ(reduce_file_name_text(reduce_file_name_text(text)), reduced) << "again: " << text;
  }
}

TEST(TextAfterFirstWord, WhatAResultShows) {
  const std::pair<const char*, const char*> cases[] = {
      {"A.ZIP   12k  text", "12k  text"}, {"A.ZIP", ""}, {"A.ZIP   ", ""},
      {"   indented text", "indented text"}, {"\t \tafter tabs", "after tabs"}, {"", ""},
  };
  // A line that starts with blanks has an empty first word, so just the blanks go and the whole
  // text stays. A line with nothing after its word gives an empty text.
  for (auto [line, rest] : cases) EXPECT_EQ(text_after_first_word(line), rest) << line;
}

// The finder against a plain search, over random texts of a small
// alphabet (many near misses) and every needle length it is used with.
TEST(CaseBlindFinder, AgreesWithPlainSearch) {
  // A fixed seed, and plain remainders instead of the library's distributions, whose results
  // differ between implementations, so a failing round can be repeated.
  std::mt19937 rng(7);
  // The pairs @ and `, and [ and {, differ by 0x20 just as A and a do, but are not letters. A
  // finder that folds case by that bit alone would take them for each other and fail here.
  const std::string alphabet = "aAbB@`zZ{[ .\x7f\x80\xe1\x01";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 300, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    std::string needle(1 + rng() % 15, ' ');
    // The needle is put in upper case because the plain search below looks for it in an upper-case
    // copy of the text.
    for (char& c : needle) c = model::upper(std::string(1, alphabet[rng() % alphabet.size()]))[0];
    // Random texts seldom hold a long needle, so every third round plants one in mixed case. The
    // text must be strictly longer than the needle, or the remainder below would divide by zero.
    if (round % 3 == 0 && text.size() > needle.size()) {
      size_t at = rng() % (text.size() - needle.size());
      for (size_t i = 0; i < needle.size(); ++i)
        text[at + i] = rng() % 2 ? needle[i] : static_cast<char>(std::tolower(needle[i]));
    }
    CaseBlindFinder finder(needle);
    std::string upper = model::upper(text);
    // Runs from 0 to one past the end: for a text of 5 characters, 0 to 6. A start beyond the end
    // must give npos.
    size_t from = rng() % (text.size() + 2);
    size_t expected = from <= upper.size() ? upper.find(needle, from) : std::string::npos;
    ASSERT_EQ(finder.find(text, from), expected) << "needle " << needle << " from " << from;
  }
}

// Random lists made of what real lists and broken ones hold: file lines,
// indented continuations, empty lines, long lines near multiples of 511,
// CRs, NULs and binary bytes, with keywords planted; the window scans must
// report exactly what the model reports.
std::string random_search_list(std::mt19937* rng, size_t target) {
  auto pick = [&](int n) { return static_cast<int>((*rng)() % static_cast<unsigned>(n)); };
  // Ctrl-Z is left out, since it would end the list early and leave the rest untested. "Ke" and
  // "y" can land side by side and form a keyword from two pieces.
  static const char* const pieces[] = {"KEY", "key", "Ke", "y", " ", "\t", "\r", "DOOM", ".ZIP",
                                       "?", "*", "abc", "FILE", "-", "\xb0"};
  std::string out;
  while (out.size() < target) {
    std::string line;
    int kind = pick(10);
    if (kind < 3) line = std::string(1 + pick(3), ' ');
    if (kind == 3) line.push_back("\t\v\f\r\x01\x7f"[pick(6)]);
    // Kind 9 aims at 507 to 514 or 1018 to 1025 bytes, either side of one or two full pieces. The
    // last piece added can overshoot the target by up to 3.
    size_t length = kind == 9 ? 511 * static_cast<size_t>(1 + pick(2)) - 4 + pick(8) : pick(60);
    while (line.size() < length) {
      if (pick(60) == 0) line.push_back('\0');
      else line += pieces[pick(15)];
    }
    if (kind == 4) line.clear();
    out += line;
    out += pick(5) == 0 ? "\n" : "\r\n";
  }
  // One list in four loses its last byte, which is its line feed. After a CR LF this leaves a lone
  // CR at the end, which then belongs to the text.
  if (pick(4) == 0) out.pop_back();
  return out;
}

TEST_F(ListSearchTest, WindowScansMatchTheModel) {
  std::mt19937 rng(1224);
  const char* const keywords[] = {"KEY", "K", "Y", "KEY KEY", " ", "\t", "DOOM.ZIP", "E", "?"};
  const char* const texts[] = {".ZIP", "DOOM", "KEY", "Y", "?", "FILE.", "-"};
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every twentieth round is far larger than the default window, so that size too has to carry
    // lines from one window to the next.
    std::string list = random_search_list(&rng, round % 20 == 0 ? 300000 : 4000);
    write_whole_file("LIST.TXT", list);
    // 1500 is 2 * 511 + 478, so a window filled to that size would end inside a piece of a long
    // line.
    for (size_t window : {size_t{0}, FileListBlockReader::kSmallestWindow, size_t{1500}}) {
      SCOPED_TRACE("window " + std::to_string(window));
      for (const char* keyword : keywords) {
        model::KeywordModel m{keyword};
        KeywordScan scan;
        scan.keyword = keyword;
        Recorder recorder;
        scan_list_for_keyword("LIST.TXT", &scan, &recorder, window);
        ASSERT_EQ(recorder.lines, m.run(list)) << "keyword " << keyword;
        // Compared after the model has run, as the run sets its name. A scan that jumps from match
        // to match must still pick up the last file name it passed, because the next list may
        // start with an indented line.
        EXPECT_EQ(scan.current_name, m.current_name) << "keyword " << keyword;
      }
      for (const char* text : texts) {
        Recorder recorder;
        scan_list_for_file_name("LIST.TXT", text, &recorder, window);
        ASSERT_EQ(recorder.names, model::file_name_matches(list, text)) << "text " << text;
      }
    }
  }
}

}  // namespace
