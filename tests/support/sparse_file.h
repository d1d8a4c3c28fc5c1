// Sparse files larger than 4 GiB for tests of large files: a few marker
// blocks written at chosen offsets (across 2 GiB, across 4 GiB, at the
// end), everything else a hole. A copy is checked as exact without reading
// the gigabytes of zeros twice: where the file system tells its holes, only
// the data it holds is read, and every byte of it must be the marker byte
// or zero that the original has there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace sparse_file {

struct Marker {
  int64_t at;
  std::string bytes;
};

constexpr int64_t kGiB = int64_t(1) << 30;

// Over 4 GiB, ending in a marker so that a short copy shows.
inline int64_t large_size() { return 4 * kGiB + 3 * (int64_t(1) << 20) + 17; }

inline std::vector<Marker> large_markers() {
  const int64_t size = large_size();
  return {
      {0, "first bytes"},
      {2 * kGiB - 5, "across two gibibytes"},
      {4 * kGiB - 7, "across four gibibytes"},
      {4 * kGiB + 123457, "past four gibibytes"},
      {size - 9, "last byte"},
  };
}

inline bool write_all_at(int fd, const std::string& bytes, int64_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(at + int64_t(done)));
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes the file at `path` (replaced): the markers and holes between.
inline bool write_sparse(const std::string& path, const std::vector<Marker>& markers) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const Marker& m : markers) ok = ok && write_all_at(fd, m.bytes, m.at);
  ok = close(fd) == 0 && ok;
  return ok;
}

// True when the file takes much less room on disk than its size: the file
// system keeps holes, so a copy that fills them shows.
inline bool is_sparse(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && int64_t(st.st_blocks) * 512 < st.st_size / 16;
}

// The byte the original holds at `at`.
inline char expected_byte(const std::vector<Marker>& markers, int64_t at) {
  for (const Marker& m : markers) {
    if (at >= m.at && at < m.at + int64_t(m.bytes.size())) return m.bytes[size_t(at - m.at)];
  }
  return '\0';
}

// Compares [start, end) of the open file with the original.
inline std::string check_range(int fd, const std::vector<Marker>& markers, int64_t start,
                               int64_t end) {
  std::vector<char> buffer(size_t(1) << 20);
  for (int64_t at = start; at < end;) {
    size_t piece = size_t(std::min<int64_t>(int64_t(buffer.size()), end - at));
    ssize_t n = pread(fd, buffer.data(), piece, off_t(at));
    if (n <= 0) return "unreadable at " + std::to_string(at);
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[size_t(i)] != expected_byte(markers, at + i)) {
        return "wrong byte at " + std::to_string(at + i);
      }
    }
    at += n;
  }
  return "";
}

// "" when the file at `path` is `size` bytes holding the markers and zeros
// elsewhere; else what differs.
inline std::string check_copy(const std::string& path, int64_t size,
                              const std::vector<Marker>& markers) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + std::to_string(errno);
  struct stat st;
  std::string problem;
  if (fstat(fd, &st) != 0 || int64_t(st.st_size) != size) {
    problem = "size " + std::to_string(int64_t(st.st_size)) + ", not " + std::to_string(size);
  }
  // The markers themselves, read where they are.
  for (const Marker& m : markers) {
    if (problem.empty()) problem = check_range(fd, markers, m.at, m.at + int64_t(m.bytes.size()));
  }
  // Every byte of data the file holds; the holes read as zeros.
  for (int64_t at = 0; problem.empty() && at < size;) {
    off_t data = lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) break;  // no data after `at`
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = off_t(size);
    problem = check_range(fd, markers, int64_t(data), int64_t(hole));
    at = int64_t(hole);
  }
  close(fd);
  return problem;
}

}  // namespace sparse_file
