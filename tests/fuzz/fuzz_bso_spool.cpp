// The journal of kept BSO requests read from arbitrary bytes: every entry
// read is a whole line of the input that reads back to the same request,
// offsets rise, the whole part ends at a line end, and writing the entries
// out again gives a journal that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bso_spool.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Gives every line that ends in a blank and 8 characters the right CRC
// there, so that the fields behind the check are reached too.
std::string with_right_crcs(std::string_view bytes) {
  std::string fixed;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string line(bytes.substr(start, end == std::string_view::npos ? end : end - start));
    if (line.size() >= 9 && line[line.size() - 9] == ' ') {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x",
                    unsigned(bso_spool_line_crc(std::string_view(line).substr(0, line.size() - 9))));
      line.replace(line.size() - 8, 8, crc);
    }
    fixed += line;
    if (end == std::string_view::npos) break;
    fixed += '\n';
    start = end + 1;
  }
  return fixed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) input = with_right_crcs(input);
  std::string_view bytes(input);
  size = bytes.size();
  SpoolImage image = parse_bso_spool(bytes);
  check(image.whole_size >= 0 && size_t(image.whole_size) <= size);
  check(image.whole_size == 0 || bytes[size_t(image.whole_size) - 1] == '\n');
  int64_t last = -1;
  for (int64_t offset : image.dropped) {
    check(offset > last && size_t(offset) < size);
    last = offset;
  }
  last = -1;
  std::string again;
  for (const SpoolEntry& entry : image.entries) {
    check(entry.offset > last && entry.offset < image.whole_size);
    last = entry.offset;
    const std::string line = spool_request_line(entry.request);
    check(bytes.substr(size_t(entry.offset), line.size()) == line);
    check(entry.request.own_zone >= 1 && entry.request.own_zone <= 4095);
    check(is_bso_request_name(entry.request.file_name));
    check(entry.request.outbound.find('\n') == std::string::npos);
    again += line;
  }
  SpoolImage reread = parse_bso_spool(again);
  check(reread.dropped.empty() && reread.entries.size() == image.entries.size());
  for (size_t i = 0; i < reread.entries.size(); ++i) {
    check(reread.entries[i].state == SpoolState::kPending);
    check(spool_request_line(reread.entries[i].request) ==
          spool_request_line(image.entries[i].request));
  }
  return 0;
}
