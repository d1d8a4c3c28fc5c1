// The pieces of a remote file list as DOS text reads it through a 512-byte
// line buffer, written out rule by rule for the tests and the fuzzer to
// hold the list reader against: Ctrl-Z ends the file, CR LF reads as LF, a
// piece ends after an LF or at 511 characters, one trailing LF is dropped,
// and a NUL ends the piece's text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

inline std::vector<std::string> reference_pieces(const std::string& raw) {
  std::string text;
  for (size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    size_t end = std::min(lf == std::string::npos ? text.size() : lf + 1, at + 511);
    std::string piece = text.substr(at, end - at);
    at = end;
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    pieces.push_back(piece.substr(0, piece.find('\0')));
  }
  return pieces;
}
