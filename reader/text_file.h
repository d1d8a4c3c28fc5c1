// The lines of the viewed file.
//
// The file is read as DOS reads a text file: a carriage return before a line
// feed is dropped and a Ctrl-Z ends the text. It is cut into lines of at most
// kMaxLineBytes bytes, the ending line feed included; a longer line goes on
// as the next line. A line is named by the offset of its first byte in the
// text, so the list of lines costs nothing beyond the text itself.
//
// The text is read on demand, in large pieces, as far as the lines asked for
// reach; what was read stays, so moving back never reads again. The first
// page of a file of any size is shown after one read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace reader {

constexpr size_t kMaxLineBytes = 254;

struct TextDocument {
  dos::File file;
  std::string text;          // converted text read so far
  int64_t read_offset = 0;   // file bytes consumed
  int64_t expected_size = 0; // file size at opening; it may still change
  bool complete = false;     // end of file, Ctrl-Z, read error or no memory
  bool pending_cr = false;   // a carriage return ended the last piece read
  // Cache for finding the start of a long physical line when moving back:
  // text[run_start, run_end) holds no line feed and run_start begins a line.
  size_t run_start = 0, run_end = 0;
};

// Opens `host_file` for reading. False when it cannot be opened as a file
// (missing, a directory, a pipe or device, no permission).
bool open_text_document(const std::string& host_file, TextDocument* document);
void close_text_document(TextDocument* document);

// True when a line starts at `offset` (reads on as needed).
bool line_exists(TextDocument* document, size_t offset);

// The line starting at `offset` (which must exist), with its line feed if it
// has one.
std::string_view line_at(TextDocument* document, size_t offset);

// The next line after the one at `offset`; false when it is the last.
bool next_line(TextDocument* document, size_t offset, size_t* next);

// The line before the one at `offset`; false for the first line.
bool previous_line(TextDocument* document, size_t offset, size_t* previous);

// For tests: reads the whole file and returns its lines in order.
bool read_all_lines(const std::string& host_file, std::string* error,
                    std::vector<std::string>* lines);

}  // namespace reader
