#include "import/request_text.h"

#include "platform/dos/dos.h"

std::string display_name(std::string_view f_user) {
  std::string name = dos::ascii_lower(f_user);
  if (!name.empty() && name.back() == '\n') name.pop_back();
  bool word_start = true;
  for (char& c : name) {
    if (word_start) c = dos::ascii_upper(c);
    word_start = (c == ' ');
  }
  return name;
}

std::string files_bbs_line(std::string_view f_desc) {
  constexpr size_t kWidth = 79;
  f_desc = f_desc.substr(0, f_desc.find('\0'));  // as "%-79.79s" reads it
  std::string line(f_desc.substr(0, kWidth));
  line.resize(kWidth, ' ');
  line += '\n';
  return line;
}
