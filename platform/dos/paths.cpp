// Path translation: DOS-style and Unix-style path texts to host paths.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace dos {

bool drive_mapped(char letter) {
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    return false;
  }
  std::string var = std::string("FREQ_DRIVE_") + ascii_upper(letter);
  const char* value = std::getenv(var.c_str());
  return value != nullptr && *value != '\0';
}

namespace {

bool has_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace

bool expand_drive(std::string_view text, std::string* out) {
  std::string t(text);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (!has_drive(t)) {
    *out = std::move(t);
    return true;
  }
  if (!drive_mapped(t[0])) {
    errno = ENOENT;
    return false;
  }
  std::string var = std::string("FREQ_DRIVE_") + ascii_upper(t[0]);
  std::string root = std::getenv(var.c_str());
  std::string rest = t.substr(2);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  *out = root + rest;
  return true;
}

bool host_path(std::string_view path_text, std::string* host) {
  std::string expanded;
  if (!expand_drive(path_text, &expanded)) return false;
  std::string result;
  size_t pos = 0;
  if (!expanded.empty() && expanded[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool resolving = true;
  while (pos <= expanded.size()) {
    size_t slash = expanded.find('/', pos);
    size_t end = slash == std::string::npos ? expanded.size() : slash;
    std::string component = expanded.substr(pos, end - pos);
    if (!component.empty()) {
      std::string spelled = component;
      if (resolving && !resolve_component(result, component, &spelled)) {
        resolving = false;  // later components cannot exist either
        spelled = component;
      }
      result += spelled;
    }
    if (slash == std::string::npos) break;
    if (!component.empty()) result += '/';
    pos = slash + 1;
  }
  *host = std::move(result);
  return true;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty()) return false;
  bool dots_only = true;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    if (c != '.') dots_only = false;
  }
  return !dots_only;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace dos
