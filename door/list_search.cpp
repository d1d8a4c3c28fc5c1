#include "door/list_search.h"

#include <cstring>

#include "door/case_blind_find.h"
#include "door/remote_file_list.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t kPiece = kListPieceLength;
constexpr size_t npos = std::string_view::npos;

void upper_into(std::string_view text, std::string* out) {
  out->assign(text);
  for (char& c : *out) c = dos::ascii_upper(c);
}

// A piece of a window: its bytes [start, text_end) before the NUL cut, and
// where the piece after it begins.
struct PieceSpot {
  size_t start = 0;
  size_t text_end = 0;
  size_t next = 0;
};

// Finds pieces inside one window without walking it line by line. Every
// query names a `floor`: a piece start at or before the place asked about,
// below which nothing is looked at. Since pieces of a long line are counted
// from any piece start in steps of 511, a floor in the middle of a long
// line is as good an anchor as the line's own start.
class WindowPieces {
 public:
  explicit WindowPieces(const ListWindow& window)
      : data_(window.bytes.data()), size_(window.bytes.size()), last_(window.last) {}

  std::string_view bytes() const { return std::string_view(data_, size_); }

  // The piece holding the byte at `at` (not a line feed). Looks no further
  // than the piece's own bytes and the line feed that may end it, so that
  // the pieces of a long line cost each their own length.
  PieceSpot piece_at(size_t floor, size_t at) const {
    size_t anchor = line_start(floor, at);
    PieceSpot spot;
    spot.start = anchor + (at - anchor) / kPiece * kPiece;
    // A line feed further on than start + 511 leaves a whole piece: even
    // with a CR before it, the line's text reaches the piece's end.
    size_t reach = std::min(size_, spot.start + kPiece + 1);
    const void* lf = std::memchr(data_ + at, '\n', reach - at);
    if (lf) {
      size_t e = static_cast<size_t>(static_cast<const char*>(lf) - data_);
      size_t text_end = text_end_before(anchor, e);
      spot.text_end = std::min(spot.start + kPiece, text_end);
      spot.next = spot.start + kPiece <= text_end ? spot.start + kPiece : e + 1;
    } else {
      spot.text_end = std::min(spot.start + kPiece, size_);
      spot.next = spot.text_end;
    }
    return spot;
  }

  // The piece's text as a line: cut at its first NUL.
  std::string_view text(const PieceSpot& spot) const {
    std::string_view t(data_ + spot.start, spot.text_end - spot.start);
    size_t nul = t.find('\0');
    return nul == npos ? t : t.substr(0, nul);
  }

  // The last piece beginning in [floor, before) that names a file for the
  // keyword rule (empty, or not starting with a blank-class character), if
  // any. `before` is a piece start or the window's end. Walks back line by
  // line, so its cost is the distance to that piece.
  bool last_naming_piece(size_t floor, size_t before, PieceSpot* found) const {
    size_t pos = before;
    while (pos > floor) {
      if (data_[pos - 1] == '\n') {
        size_t lf = pos - 1;
        size_t anchor = line_start(floor, lf);
        size_t text_end = text_end_before(anchor, lf);
        size_t start = anchor + (text_end - anchor) / kPiece * kPiece;
        if (naming_piece_back_from(anchor, start, text_end, found)) return true;
        pos = anchor;
      } else if (last_ && pos == size_) {
        // The list's last line, without a line feed.
        size_t anchor = line_start(floor, pos);
        size_t start = anchor + (size_ - anchor - 1) / kPiece * kPiece;
        if (naming_piece_back_from(anchor, start, size_, found)) return true;
        pos = anchor;
      } else {
        // Inside a long line: the piece before is a whole one (and begins
        // at or after the floor, a piece start of the same line).
        size_t start = pos - floor >= kPiece ? pos - kPiece : floor;
        PieceSpot spot{start, pos, pos};
        if (names_file(spot)) {
          *found = spot;
          return true;
        }
        pos = spot.start;
      }
    }
    return false;
  }

  bool names_file(const PieceSpot& spot) const {
    std::string_view t = text(spot);
    return t.empty() || !is_blank_class(t[0]);
  }

 private:
  // Just after the last line feed in [floor, at), or floor.
  size_t line_start(size_t floor, size_t at) const {
    const char* lf = dos::find_last_byte(data_ + floor, at - floor, '\n');
    return lf ? static_cast<size_t>(lf - data_) + 1 : floor;
  }

  // A CR before the line feed at `lf` is not part of the text.
  size_t text_end_before(size_t anchor, size_t lf) const {
    return lf > anchor && data_[lf - 1] == '\r' ? lf - 1 : lf;
  }

  bool naming_piece_back_from(size_t anchor, size_t start, size_t text_end,
                              PieceSpot* found) const {
    for (;;) {
      PieceSpot spot{start, std::min(start + kPiece, text_end), 0};
      if (names_file(spot)) {
        *found = spot;
        return true;
      }
      if (start < anchor + kPiece) return false;
      start -= kPiece;
    }
  }

  const char* data_;
  size_t size_;
  bool last_;
};

// The last-shown rule, then the sink.
bool report_keyword_line(KeywordScan* scan, KeywordSink* sink, std::string_view line) {
  bool shown = !(scan->last_shown && *scan->last_shown == scan->current_name);
  if (shown) scan->last_shown = scan->current_name;
  return sink->on_matching_line(shown, scan->current_name, line);
}

void take_name_from(std::string_view naming_line, KeywordScan* scan) {
  upper_into(first_word(naming_line), &scan->current_name);
}

ListScan scan_keyword_window(const ListWindow& window, const CaseBlindFinder& finder,
                             KeywordScan* scan, KeywordSink* sink) {
  WindowPieces pieces(window);
  size_t synced = 0;  // the current file name holds for the pieces before it
  size_t from = 0;    // a piece start: everything before it has been looked at
  for (;;) {
    size_t hit = finder.find(pieces.bytes(), from);
    if (hit == npos) break;
    PieceSpot spot = pieces.piece_at(from, hit);
    std::string_view line = pieces.text(spot);
    from = spot.next;
    // Across a piece boundary or past a NUL: not in this line, nor is any
    // later place in it.
    if (hit + finder.size() > spot.start + line.size()) continue;
    PieceSpot naming;
    if (pieces.names_file(spot))
      take_name_from(line, scan);
    else if (pieces.last_naming_piece(synced, spot.start, &naming))
      take_name_from(pieces.text(naming), scan);
    synced = spot.next;
    if (!report_keyword_line(scan, sink, line)) return ListScan::kStopped;
  }
  PieceSpot naming;
  if (pieces.last_naming_piece(synced, window.bytes.size(), &naming))
    take_name_from(pieces.text(naming), scan);
  return ListScan::kDone;
}

ListScan scan_file_name_window(const ListWindow& window, const CaseBlindFinder& finder,
                               FileNameSink* sink) {
  WindowPieces pieces(window);
  size_t from = 0;
  for (;;) {
    size_t hit = finder.find(pieces.bytes(), from);
    if (hit == npos) return ListScan::kDone;
    PieceSpot spot = pieces.piece_at(from, hit);
    from = spot.next;
    std::string_view line = pieces.text(spot);
    if (!is_file_line(line)) continue;
    std::string_view name = first_word(line);
    if (hit + finder.size() > spot.start + name.size()) continue;
    if (!sink->on_matching_name(name)) return ListScan::kStopped;
  }
}

// Hands each window of the list to `scan_window` until the list ends or a
// window's scan ends otherwise.
template <typename ScanWindow>
ListScan scan_by_windows(std::string_view path_text, size_t window_size,
                         const ScanWindow& scan_window) {
  FileListBlockReader reader(window_size ? window_size : FileListBlockReader::kDefaultWindow);
  if (!reader.open(path_text)) return ListScan::kNotOpened;
  ListWindow window;
  while (reader.next_window(&window)) {
    ListScan result = scan_window(window);
    if (result != ListScan::kDone) return result;
  }
  return ListScan::kDone;
}

}  // namespace

bool is_blank_class(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view text_after_first_word(std::string_view line) {
  size_t from;
  if (!line.empty() && is_blank_class(line[0])) {
    from = line.find_first_not_of(" \t");
  } else {
    size_t space = line.find(' ');
    from = space == npos ? npos : line.find_first_not_of(' ', space);
  }
  return from == npos ? std::string_view() : line.substr(from);
}

ListScan scan_list_for_keyword_by_lines(std::string_view path_text, KeywordScan* scan,
                                        KeywordSink* sink) {
  FileListReader reader;
  if (!reader.open(path_text)) return ListScan::kNotOpened;
  std::string_view line;
  std::string upper;
  while (reader.next_line(&line)) {
    upper_into(line, &upper);
    if (upper.empty() || !is_blank_class(upper[0])) scan->current_name = first_word(upper);
    if (upper.find(scan->keyword) == npos) continue;
    if (!report_keyword_line(scan, sink, line)) return ListScan::kStopped;
  }
  return ListScan::kDone;
}

ListScan scan_list_for_file_name_by_lines(std::string_view path_text,
                                          std::string_view upper_text, FileNameSink* sink) {
  FileListReader reader;
  if (!reader.open(path_text)) return ListScan::kNotOpened;
  std::string_view line;
  std::string upper;
  while (reader.next_line(&line)) {
    if (!is_file_line(line)) continue;
    std::string_view name = first_word(line);
    upper_into(name, &upper);
    if (upper.find(upper_text) == npos) continue;
    if (!sink->on_matching_name(name)) return ListScan::kStopped;
  }
  return ListScan::kDone;
}

ListScan scan_list_for_keyword(std::string_view path_text, KeywordScan* scan, KeywordSink* sink,
                               size_t window_size) {
  // An empty keyword matches every line: there is nothing to skip.
  if (scan->keyword.empty()) return scan_list_for_keyword_by_lines(path_text, scan, sink);
  CaseBlindFinder finder(scan->keyword);
  return scan_by_windows(path_text, window_size, [&](const ListWindow& window) {
    return scan_keyword_window(window, finder, scan, sink);
  });
}

ListScan scan_list_for_file_name(std::string_view path_text, std::string_view upper_text,
                                 FileNameSink* sink, size_t window_size) {
  if (upper_text.empty()) return scan_list_for_file_name_by_lines(path_text, upper_text, sink);
  CaseBlindFinder finder(upper_text);
  return scan_by_windows(path_text, window_size, [&](const ListWindow& window) {
    return scan_file_name_window(window, finder, sink);
  });
}
