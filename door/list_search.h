// Matching a search against one remote file list: which lines match, in
// which order, and which of them are shown. The searching screens (see
// searches.h) print and page what these functions report.
//
// Keyword rule (K and M): each line is taken in upper case (ASCII letters
// only). A line whose first character is not blank-class (space, tab, LF,
// VT, FF, CR) makes its first word (up to the first space; empty for an
// empty line) the current file name; an indented line keeps the name of the
// line above it, so a description continued on indented lines belongs to
// the file above. A line matches when the keyword occurs in it (an empty
// keyword matches every line). A matching line whose current file name is
// the last shown one is reported as not shown, so a file whose description
// matches on several lines gives one result.
//
// File-name rule (F): each file line's first word, in upper case, matches
// when the text occurs in it (an empty text matches every name).
//
// Lines are the pieces of the list as FileListReader hands them out. Every
// function here gives the same results whether it reads the list a line at
// a time or a window at a time; the window scan is used wherever the text
// is not empty, as it skips the lines that cannot match without looking at
// each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// State of one keyword search; M carries it from one list to the next.
struct KeywordScan {
  std::string keyword;                    // upper case
  std::string current_name;               // upper case; starts empty
  std::optional<std::string> last_shown;  // unset until the first result
};

// Told of every matching line in list order; returning false stops the
// scan at once (the caller declined to go on).
class KeywordSink {
 public:
  virtual ~KeywordSink() = default;
  // `name` is the current file name (upper case); `line` the matching line
  // as read (NUL-cut, any case). `shown` is false for a repeat of the last
  // shown file name.
  virtual bool on_matching_line(bool shown, std::string_view name, std::string_view line) = 0;
};

class FileNameSink {
 public:
  virtual ~FileNameSink() = default;
  // `name` is the file line's first word as read (any case).
  virtual bool on_matching_name(std::string_view name) = 0;
};

enum class ListScan {
  kDone,       // the whole list was read
  kStopped,    // a sink asked to stop
  kNotOpened,  // missing, unreadable, or not a regular file
};

// `window_size` as for FileListBlockReader; 0 for its default.
ListScan scan_list_for_keyword(std::string_view path_text, KeywordScan* scan, KeywordSink* sink,
                               size_t window_size = 0);
ListScan scan_list_for_file_name(std::string_view path_text, std::string_view upper_text,
                                 FileNameSink* sink, size_t window_size = 0);

// The same, always a line at a time; the reference the window scans are
// held to.
ListScan scan_list_for_keyword_by_lines(std::string_view path_text, KeywordScan* scan,
                                        KeywordSink* sink);
ListScan scan_list_for_file_name_by_lines(std::string_view path_text,
                                          std::string_view upper_text, FileNameSink* sink);

// The blank-class characters that mark an indented line.
bool is_blank_class(char c);

// What a result shows after the file name: the line after its first word
// and the spaces that follow it; for an indented line (first character
// blank-class), its text after the leading spaces and tabs.
std::string_view text_after_first_word(std::string_view line);
