#include "reader/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace reader {

namespace {

constexpr size_t kSortKeyLength = 12;

bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The current directory of a drive in DOS form ("\" for the root,
// "\SUB\DIR\" otherwise): where `current_dir` lies under the drive's mapping.
std::string drive_directory(char letter, const std::string& current_dir) {
  std::string root;
  const std::string drive_root = std::string(1, letter) + ":\\";
  if (!dos::host_path(drive_root, &root)) return "\\";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string rest;
  if (current_dir == root) return "\\";
  if (root == "/") {
    rest = current_dir.substr(1);
  } else if (current_dir.size() > root.size() &&
             current_dir.compare(0, root.size(), root) == 0 &&
             current_dir[root.size()] == '/') {
    rest = current_dir.substr(root.size() + 1);
  } else {
    return "\\";
  }
  std::replace(rest.begin(), rest.end(), '/', '\\');
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  return rest.empty() ? "\\" : "\\" + rest + "\\";
}

int compare_keys(const std::string& a, const std::string& b) {
  // Lines are at least 13 characters long ("%-13s"), but be safe.
  const size_t n = std::min({kSortKeyLength, a.size(), b.size()});
  int order = std::memcmp(a.data(), b.data(), n);
  if (order != 0 || n == kSortKeyLength) return order;
  return int(std::min(a.size(), kSortKeyLength)) - int(std::min(b.size(), kSortKeyLength));
}

}  // namespace

PathStatus complete_path(std::string_view argument, const std::string& current_dir,
                         std::string* completed) {
  if (argument.size() > kPathCapacity) return PathStatus::kArgumentTooLong;
  std::string path(argument);
  const bool has_slash = path.find('/') != std::string::npos;
  const bool has_backslash = path.find('\\') != std::string::npos;
  if (starts_with_drive(path)) {
    path = dos::ascii_upper(path);
    if (!has_slash && !has_backslash) {
      path.insert(2, drive_directory(path[0], current_dir));
    }
  } else if (has_slash) {
    // A Unix path: its spelling is the file system's, keep it.
  } else if (has_backslash) {
    path = dos::ascii_upper(path);
  } else {
    path = dos::ascii_upper(path);
    std::string dir = current_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    path.insert(0, dir);
  }
  *completed = std::move(path);
  return PathStatus::kOk;
}

bool names_invalid_drive(std::string_view completed) {
  return starts_with_drive(completed) && !dos::drive_mapped(completed[0]);
}

std::string directory_part(std::string_view completed) {
  size_t end = completed.find_last_of("\\/:");
  if (end == std::string_view::npos) return {};
  return std::string(completed.substr(0, end + 1));
}

std::string format_listing_line(const dos::FindEntry& entry) {
  const std::tm when = dos::local_time(entry.mtime);
  char buffer[64];
  std::string line;
  std::snprintf(buffer, sizeof buffer, "%8lld ", static_cast<long long>(entry.size));
  line = entry.name;
  if (line.size() < 13) line.resize(13, ' ');
  line += buffer;
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d ", when.tm_hour, when.tm_min,
                when.tm_sec / 2 * 2);
  line += buffer;
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d ", when.tm_mon + 1, when.tm_mday,
                when.tm_year);
  line += buffer;
  static const struct {
    uint8_t bit;
    char letter;
  } kLetters[] = {{dos::kReadOnly, 'R'},    {dos::kHidden, 'H'},    {dos::kSystem, 'S'},
                  {dos::kVolumeLabel, 'V'}, {dos::kDirectory, 'D'}, {dos::kArchive, 'A'}};
  for (const auto& letter : kLetters) {
    if (entry.attributes & letter.bit) line += letter.letter;
  }
  return line;
}

void insert_listing_line(Listing* listing, ListingLine line) {
  auto& lines = listing->lines;
  // The listing is kept sorted by its keys, so the first line that is not
  // less than the new one is found by halving.
  auto place = std::partition_point(lines.begin(), lines.end(), [&](const ListingLine& old) {
    return compare_keys(old.text, line.text) < 0;
  });
  lines.insert(place, std::move(line));
}

void build_listing(std::string_view completed, Listing* listing) {
  *listing = Listing{};
  struct Arrival {
    ListingLine line;
    int64_t size;
  };
  std::vector<Arrival> arrivals;
  dos::FindHandle handle;
  dos::FindEntry entry;
  try {
    for (bool found = dos::find_first(completed, kAllAttributes, &handle, &entry); found;
         found = dos::find_next(&handle, &entry)) {
      arrivals.push_back({{format_listing_line(entry), entry.name, entry.attributes}, entry.size});
    }
  } catch (const std::bad_alloc&) {
    // No memory for another line: the entries found so far are listed.
  }
  // Inserting each before the first line not less than it puts lines in key
  // order and, among equal keys, the later arrival first.
  std::vector<size_t> order(arrivals.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int keys = compare_keys(arrivals[a].line.text, arrivals[b].line.text);
    return keys != 0 ? keys < 0 : a > b;
  });
  listing->lines.reserve(order.size());
  for (size_t i : order) {
    listing->total += arrivals[i].size;
    listing->lines.push_back(std::move(arrivals[i].line));
  }
}

}  // namespace reader
