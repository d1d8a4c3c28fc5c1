// A remote system's file list: plain DOS text in filelist_dir. The door
// reads it as the lines of a 512-byte line buffer: a CR before an LF is
// dropped, Ctrl-Z ends the file, a line is taken at most 511 characters at
// a time (a longer physical line becomes several pieces, each judged on its
// own first character), one trailing LF is removed, and a NUL ends the
// line's text as it would end a C string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

inline constexpr size_t kListPieceLength = 511;

class FileListReader {
 public:
  FileListReader() = default;
  FileListReader(const FileListReader&) = delete;
  FileListReader& operator=(const FileListReader&) = delete;
  ~FileListReader() { close(); }

  // Opens the list (a DOS or Unix path text). Only a regular file opens:
  // a directory, pipe or device is refused at once.
  bool open(std::string_view path_text);
  void close();

  // The next piece; false at the end of the file (or a read error). The
  // view stays valid until the next call.
  bool next_line(std::string_view* line);

 private:
  bool fill();            // more bytes into the buffer; false at the end
  int next_byte();        // the next byte after CR LF folding, -1 at the end

  dos::File file_;
  int64_t offset_ = 0;    // file offset of the byte after the buffer
  std::string buffer_;    // raw bytes read ahead
  size_t position_ = 0;   // next unread byte of buffer_
  size_t filled_ = 0;     // valid bytes of buffer_
  bool at_end_ = true;    // Ctrl-Z seen, end of file or a read error
  std::string piece_;     // the piece handed out
};

// A file line starts with a printable character other than a blank
// (0x21 to 0x7E); every other line (empty, blank, control, 0x7F and above)
// never names a file.
inline bool is_file_line(std::string_view line) {
  return !line.empty() && static_cast<uint8_t>(line[0]) >= 0x21 &&
         static_cast<uint8_t>(line[0]) <= 0x7E;
}

// The text of the line up to its first space (the whole line without one).
inline std::string_view first_word(std::string_view line) {
  return line.substr(0, line.find(' '));
}
