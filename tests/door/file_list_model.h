// Plain models of how the door reads a remote file list, written from the
// list format alone and kept deliberately simple: the readers and scans of
// the door are held to them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// The lines of a list as a DOS program reading it in text mode with a
// 512-byte fgets buffer sees them: Ctrl-Z ends the file, CR LF reads as LF,
// at most 511 characters a call, one trailing LF dropped, text cut at a NUL.
inline std::vector<std::string> lines_of(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == 0x1A) break;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(c);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    std::string piece;
    while (at < text.size() && piece.size() < 511) {
      piece.push_back(text[at++]);
      if (piece.back() == '\n') break;
    }
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    lines.push_back(piece.substr(0, piece.find('\0')));
  }
  return lines;
}

inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return u;
}

inline bool blank_class(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string first_word(std::string_view line) {
  return std::string(line.substr(0, line.find(' ')));
}

struct KeywordResult {
  bool shown;
  std::string name;
  std::string line;
  bool operator==(const KeywordResult&) const = default;
};
inline void PrintTo(const KeywordResult& r, std::ostream* os) {
  *os << (r.shown ? "shown " : "repeat ") << '"' << r.name << "\" \"" << r.line << '"';
}

// The keyword rule, line by line, with the state a search carries.
struct KeywordModel {
  std::string keyword;
  std::string current_name = {};
  std::optional<std::string> last_shown = {};

  std::vector<KeywordResult> run(std::string_view bytes) {
    std::vector<KeywordResult> out;
    for (const std::string& line : lines_of(bytes)) {
      std::string u = upper(line);
      if (u.empty() || !blank_class(u[0])) current_name = first_word(u);
      if (u.find(keyword) == std::string::npos) continue;
      bool shown = last_shown != current_name;
      if (shown) last_shown = current_name;
      out.push_back({shown, current_name, line});
    }
    return out;
  }
};

inline std::vector<std::string> file_name_matches(std::string_view bytes, std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(bytes)) {
    if (line.empty() || static_cast<uint8_t>(line[0]) < 0x21 ||
        static_cast<uint8_t>(line[0]) > 0x7E)
      continue;
    std::string name = first_word(line);
    if (upper(name).find(text) != std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace model
