#include "door/remote_file_list.h"

#include <cstring>

namespace {
constexpr size_t kReadBlock = 256 * 1024;
constexpr char kCtrlZ = 0x1A;
}  // namespace

bool FileListReader::open(std::string_view path_text) {
  close();
  if (!dos::open_file(path_text, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file_))
    return false;
  buffer_.resize(kReadBlock);
  offset_ = 0;
  position_ = filled_ = 0;
  at_end_ = false;
  return true;
}

void FileListReader::close() {
  if (file_.is_open()) dos::close_file(&file_);
  at_end_ = true;
  position_ = filled_ = 0;
}

bool FileListReader::fill() {
  if (at_end_) return false;
  ssize_t got = dos::read_at(file_, buffer_.data(), buffer_.size(), offset_);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  offset_ += got;
  position_ = 0;
  filled_ = static_cast<size_t>(got);
  // Text mode ends the file at Ctrl-Z: keep only what comes before it.
  if (const void* z = std::memchr(buffer_.data(), kCtrlZ, filled_)) {
    filled_ = static_cast<size_t>(static_cast<const char*>(z) - buffer_.data());
    dos::close_file(&file_);
    at_end_ = true;  // the bytes before it are still handed out
    return filled_ > 0;
  }
  return true;
}

int FileListReader::next_byte() {
  if (position_ >= filled_ && !fill()) return -1;
  char c = buffer_[position_++];
  if (c != '\r') return static_cast<uint8_t>(c);
  // CR LF reads as LF; a CR before anything else stays.
  if (position_ >= filled_ && !fill()) return '\r';
  if (buffer_[position_] == '\n') {
    ++position_;
    return '\n';
  }
  return '\r';
}

bool FileListReader::next_line(std::string_view* line) {
  piece_.clear();
  // Fast path: a line whose LF lies in the buffer is handed out straight
  // from the buffer.
  while (piece_.size() < kListPieceLength) {
    if (position_ >= filled_ && !fill()) break;
    if (piece_.empty()) {
      size_t room = filled_ - position_;
      size_t limit = room < kListPieceLength ? room : kListPieceLength;
      const char* start = buffer_.data() + position_;
      const void* lf = std::memchr(start, '\n', limit);
      size_t length = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : limit;
      if (lf) {
        position_ += length + 1;
        // CR LF reads as LF: the CR before it is not part of the line.
        if (length > 0 && start[length - 1] == '\r') --length;
        std::string_view text(start, length);
        size_t nul = text.find('\0');
        *line = nul == std::string_view::npos ? text : text.substr(0, nul);
        return true;
      }
    }
    int c = next_byte();
    if (c < 0) break;
    piece_.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (piece_.empty()) return false;
  if (piece_.back() == '\n') piece_.pop_back();
  size_t nul = piece_.find('\0');
  *line = nul == std::string::npos ? std::string_view(piece_)
                                   : std::string_view(piece_).substr(0, nul);
  return true;
}

bool FileListBlockReader::open(std::string_view path_text) {
  close();
  if (!dos::open_file(path_text, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file_))
    return false;
  buffer_.resize(window_size_);
  offset_ = 0;
  kept_ = filled_ = 0;
  at_end_ = false;
  return true;
}

void FileListBlockReader::close() {
  if (file_.is_open()) dos::close_file(&file_);
  at_end_ = true;
  kept_ = filled_ = 0;
}

bool FileListBlockReader::read_more() {
  if (at_end_ || filled_ >= buffer_.size()) return false;
  ssize_t got = dos::read_at(file_, buffer_.data() + filled_, buffer_.size() - filled_, offset_);
  if (got <= 0) {
    at_end_ = true;
    return false;
  }
  offset_ += got;
  char* fresh = buffer_.data() + filled_;
  filled_ += static_cast<size_t>(got);
  if (const void* z = std::memchr(fresh, kCtrlZ, static_cast<size_t>(got))) {
    filled_ = static_cast<size_t>(static_cast<const char*>(z) - buffer_.data());
    at_end_ = true;
  }
  return true;
}

bool FileListBlockReader::next_window(ListWindow* window) {
  // The bytes after the last window move to the front; they are at most
  // one piece's worth.
  size_t kept = filled_ - kept_;
  if (kept_ > 0 && kept > 0) std::memmove(buffer_.data(), buffer_.data() + kept_, kept);
  filled_ = kept;
  kept_ = 0;
  for (;;) {
    read_more();
    if (at_end_) {
      if (filled_ == 0) return false;
      window->bytes = std::string_view(buffer_.data(), filled_);
      window->last = true;
      kept_ = filled_;
      return true;
    }
    // Up to the last line feed, then the whole pieces of the line after it
    // that are followed by at least one byte (so that a CR ending one is
    // known not to stand before a line feed).
    const char* data = buffer_.data();
    const char* lf = dos::find_last_byte(data, filled_, '\n');
    size_t tail = lf ? static_cast<size_t>(lf - data) + 1 : 0;
    size_t tail_length = filled_ - tail;
    size_t end = tail;
    if (tail_length > 0) end += (tail_length - 1) / kListPieceLength * kListPieceLength;
    if (end > 0) {
      window->bytes = std::string_view(data, end);
      window->last = false;
      kept_ = end;
      return true;
    }
  }
}
