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

// The same list read a window at a time, for scans that look at many lines
// at once. A window holds the list's bytes after Ctrl-Z is applied, CR LF
// still unfolded. It always begins where a piece begins and holds only whole
// pieces: it ends just after a line feed, at a piece boundary inside a long
// line (the byte after it is known and is not a line feed), or at the end of
// the list. The pieces of a window, with anchor a (its start, or the byte
// after a line feed in it):
//   - a line that ends with a line feed at e has text up to e, or up to
//     e - 1 when a CR stands there (and after a); its pieces begin at
//     a, a + 511, ... up to and including the text's end, so a text of a
//     positive multiple of 511 characters is followed by an empty piece;
//   - the list's last line without a line feed has pieces beginning at
//     a, a + 511, ... before its end;
// and each piece's text is its bytes up to the next piece or the text's
// end, cut at a NUL.
struct ListWindow {
  std::string_view bytes;
  bool last = false;  // the list ends with this window
};

class FileListBlockReader {
 public:
  static constexpr size_t kDefaultWindow = 128 * 1024;
  static constexpr size_t kSmallestWindow = 2 * (kListPieceLength + 1);
  // `window_size` bounds a window (the default suits the processor's
  // cache; tests use small ones to put many window ends into small lists).
  explicit FileListBlockReader(size_t window_size = kDefaultWindow)
      : window_size_(window_size < kSmallestWindow ? kSmallestWindow : window_size) {}
  FileListBlockReader(const FileListBlockReader&) = delete;
  FileListBlockReader& operator=(const FileListBlockReader&) = delete;
  ~FileListBlockReader() { close(); }

  // As FileListReader::open: only a regular file opens.
  bool open(std::string_view path_text);
  void close();

  // The next window; false when the list has no bytes left. The window's
  // bytes stay valid until the next call.
  bool next_window(ListWindow* window);

 private:
  bool read_more();  // appends to the buffer; false at the end

  size_t window_size_;
  dos::File file_;
  int64_t offset_ = 0;      // file offset of the next read
  std::string buffer_;
  size_t kept_ = 0;         // start of the bytes kept for the next window
  size_t filled_ = 0;       // valid bytes of buffer_
  bool at_end_ = true;      // Ctrl-Z seen, end of file or a read error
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
