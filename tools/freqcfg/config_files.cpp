#include "tools/freqcfg/config_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos.h"

std::string file_in_directory(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}

bool read_file_prefix(const std::string& path_text, size_t limit,
                      std::string* bytes, int64_t* size) {
  dos::File file;
  if (!dos::open_file(path_text, dos::OpenMode::kRead, dos::Share::kNoFlock, &file)) {
    return false;
  }
  *size = dos::file_size(file);
  bool ok = *size >= 0;
  if (ok) {
    bytes->assign(size_t(std::min<int64_t>(*size, int64_t(limit))), '\0');
    ssize_t got = dos::read_at(file, bytes->data(), bytes->size(), 0);
    ok = got >= 0;
    if (ok) bytes->resize(size_t(got));
  }
  int saved = errno;
  dos::close_file(&file);
  errno = saved;
  return ok;
}

namespace {

std::string temporary_name(std::string_view name) {
  return ".freqcfg-" + std::to_string(dos::process_number()) + "-" + std::string(name);
}

// Writes `bytes` into a new file at `path_text` and flushes it to disk.
bool write_new_file(const std::string& path_text, const std::string& bytes) {
  dos::File file;
  if (!dos::open_file(path_text, dos::OpenMode::kCreateNew, dos::Share::kNoFlock,
                      &file)) {
    if (errno != EEXIST) return false;
    // A temporary file left by an earlier run with our process number.
    if (!dos::remove_file(path_text) ||
        !dos::open_file(path_text, dos::OpenMode::kCreateNew, dos::Share::kNoFlock,
                        &file)) {
      return false;
    }
  }
  bool ok = dos::write_at(file, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  if (!ok && errno == 0) errno = ENOSPC;  // a short write: the disk is full
  ok = ok && dos::sync_file(file);
  int saved = errno;
  dos::close_file(&file);
  errno = saved;
  return ok;
}

}  // namespace

bool replace_files(std::string_view dir, const std::string (&names)[2],
                   const std::string (&contents)[2], std::string* error) {
  std::string temps[2], finals[2];
  for (int i = 0; i < 2; ++i) {
    temps[i] = file_in_directory(dir, temporary_name(names[i]));
    finals[i] = file_in_directory(dir, names[i]);
  }
  auto give_up = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    for (const auto& t : temps) dos::remove_file(t);
    return false;
  };
  for (int i = 0; i < 2; ++i) {
    errno = 0;
    if (!write_new_file(temps[i], contents[i])) return give_up("cannot write " + temps[i]);
  }
  for (int i = 0; i < 2; ++i) {
    if (!dos::rename_file(temps[i], finals[i])) {
      return give_up("cannot replace " + finals[i]);
    }
  }
  dos::sync_directory_of(finals[0]);
  return true;
}
