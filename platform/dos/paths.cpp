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

namespace {

// `path` with runs of "/" made one.
std::string collapse_separators(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// The common cases in one or two lookups instead of one per component: a
// path that exists as spelled, and a new or differently spelled name in a
// directory that exists as spelled. Both give what the walk over every
// component gives. False when neither applies.
bool resolve_quickly(const std::string& expanded, std::string* host) {
  std::string path = collapse_separators(expanded);
  if (path.empty()) return false;
  if (entry_exists(path)) {
    *host = std::move(path);
    return true;
  }
  size_t slash = path.rfind('/');
  if (slash == path.size() - 1) return false;
  std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // The directory's stamp is read by the index lookup itself; nullptr:
  // no directory of that spelling, which the walk over components decides.
  const DirectoryIndex* index = current_index(parent);
  if (index == nullptr) return false;
  std::string name = path.substr(parent.size());
  auto found = index->by_lower.find(ascii_lower(name));
  *host = parent + (found == index->by_lower.end() ? name : found->second);
  return true;
}

}  // namespace

bool host_path(std::string_view path_text, std::string* host) {
  std::string expanded;
  if (!expand_drive(path_text, &expanded)) return false;
  if (resolve_quickly(expanded, host)) return true;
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
