#include "reader/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace reader {

namespace {

constexpr size_t kReadPiece = 1 << 20;

// Appends `count` raw file bytes to the text as DOS text mode reads them.
// Returns false when a Ctrl-Z ended the text.
bool append_converted(TextDocument* document, const char* bytes, size_t count) {
  std::string& text = document->text;
  // A Ctrl-Z ends the text: only the bytes before it count.
  const void* stop = std::memchr(bytes, '\x1a', count);
  const size_t usable = stop ? size_t(static_cast<const char*>(stop) - bytes) : count;
  size_t i = 0;
  if (document->pending_cr && usable > 0) {
    document->pending_cr = false;
    if (bytes[0] != '\n') text += '\r';
  }
  while (i < usable) {
    const void* cr = std::memchr(bytes + i, '\r', usable - i);
    const size_t run_end = cr ? size_t(static_cast<const char*>(cr) - bytes) : usable;
    text.append(bytes + i, run_end - i);
    if (run_end == usable) break;
    // A carriage return is dropped before a line feed, kept otherwise; at
    // the end of the piece the next piece decides.
    if (run_end + 1 == usable) {
      if (stop) {
        text += '\r';
      } else {
        document->pending_cr = true;
      }
    } else if (bytes[run_end + 1] != '\n') {
      text += '\r';
    }
    i = run_end + 1;
  }
  return stop == nullptr;
}

// Reads one more piece of the file; false when nothing more can come.
bool read_more(TextDocument* document) {
  if (document->complete) return false;
  const size_t before = document->text.size();
  try {
    // One piece, or less for a small file (one byte more shows its end).
    int64_t left = document->expected_size - document->read_offset + 1;
    std::string piece(size_t(std::clamp<int64_t>(left, 4096, kReadPiece)), '\0');
    ssize_t got = dos::read_at(document->file, piece.data(), piece.size(),
                               document->read_offset);
    if (got <= 0) {
      document->complete = true;
    } else {
      document->read_offset += got;
      if (!append_converted(document, piece.data(), size_t(got))) document->complete = true;
    }
    if (document->complete && document->pending_cr) {
      document->pending_cr = false;
      document->text += '\r';
    }
  } catch (const std::bad_alloc&) {
    // No memory for more lines: keep what was read.
    document->complete = true;
  }
  if (document->complete) close_text_document(document);
  return document->text.size() > before || !document->complete;
}

// Makes the text hold at least `size` bytes if the file has them.
void read_up_to(TextDocument* document, size_t size) {
  while (document->text.size() < size && read_more(document)) {
  }
}

}  // namespace

bool open_text_document(const std::string& host_file, TextDocument* document) {
  *document = TextDocument{};
  // Only a regular file: a directory cannot be read as text, and a pipe or
  // device that took the listed file's place could keep the reader waiting.
  if (!dos::open_file(host_file, dos::OpenMode::kReadFile, dos::Share::kNoFlock,
                      &document->file)) {
    return false;
  }
  // Room for the whole text at once, so reading on never copies it again;
  // only what is read takes memory.
  int64_t size = dos::file_size(document->file);
  document->expected_size = size < 0 ? 0 : size;
  try {
    if (size > 0) document->text.reserve(size_t(size));
  } catch (const std::exception&) {
    // Too large to set aside: the text grows as it is read.
  }
  return true;
}

void close_text_document(TextDocument* document) {
  if (document->file.is_open()) dos::close_file(&document->file);
}

bool line_exists(TextDocument* document, size_t offset) {
  read_up_to(document, offset + 1);
  return offset < document->text.size();
}

std::string_view line_at(TextDocument* document, size_t offset) {
  read_up_to(document, offset + kMaxLineBytes);
  const std::string& text = document->text;
  if (offset >= text.size()) return {};
  size_t length = std::min(kMaxLineBytes, text.size() - offset);
  const void* feed = std::memchr(text.data() + offset, '\n', length);
  if (feed != nullptr) length = size_t(static_cast<const char*>(feed) - (text.data() + offset)) + 1;
  return std::string_view(text.data() + offset, length);
}

bool next_line(TextDocument* document, size_t offset, size_t* next) {
  const size_t candidate = offset + line_at(document, offset).size();
  if (candidate == offset || !line_exists(document, candidate)) return false;
  *next = candidate;
  return true;
}

bool previous_line(TextDocument* document, size_t offset, size_t* previous) {
  if (offset == 0 || offset > document->text.size()) return false;
  const std::string& text = document->text;
  // Start of the physical line holding byte offset - 1: after the last line
  // feed in text[0, offset - 1).
  const size_t last = offset - 1;
  size_t start;
  if (document->run_end > document->run_start && last >= document->run_start &&
      last <= document->run_end) {
    start = document->run_start;
  } else {
    const char* feed = dos::find_last_byte(text.data(), last, '\n');
    start = feed == nullptr ? 0 : size_t(feed - text.data()) + 1;
    document->run_start = start;
    document->run_end = last;
  }
  // The pieces of a physical line start every kMaxLineBytes bytes.
  *previous = start + (last - start) / kMaxLineBytes * kMaxLineBytes;
  return true;
}

bool read_all_lines(const std::string& host_file, std::string* error,
                    std::vector<std::string>* lines) {
  TextDocument document;
  lines->clear();
  if (!open_text_document(host_file, &document)) {
    *error = std::strerror(errno);
    return false;
  }
  size_t offset = 0;
  if (line_exists(&document, 0)) {
    do {
      lines->emplace_back(line_at(&document, offset));
    } while (next_line(&document, offset, &offset));
  }
  close_text_document(&document);
  return true;
}

}  // namespace reader
