// A remote system's file list as the add dialogue reads it: the pieces the
// line reader hands out must be the ones the line-buffer rules give
// (written out here independently), and the list line found for a name
// must be the first file line of those pieces that names it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "door/remote_file_list.h"
#include "door/request_queue.h"
#include "tests/door_queue/list_reference.h"

namespace {

// In the current directory (run_fuzzers.sh runs each target in a scratch
// directory of its own), one name per process.
const std::string& list_path() {
  static const std::string path = "fuzz-file-list-" + std::to_string(getpid()) + ".txt";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the name searched for: the first word of one of
  // the pieces (or a fixed name), so matches are common.
  if (size == 0) return 0;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  FILE* out = std::fopen(list_path().c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(raw.data(), 1, raw.size(), out);
  std::fclose(out);

  FileListReader reader;
  if (!reader.open(list_path())) abort();
  std::vector<std::string> got;
  std::string_view line;
  while (reader.next_line(&line)) got.emplace_back(line);
  const std::vector<std::string> want = reference_pieces(raw);
  if (got != want) abort();

  std::string name = "A.ZIP";
  if (!want.empty()) name = std::string(first_word(want[data[0] % want.size()]));
  std::string expected;
  bool expected_found = false;
  for (const std::string& piece : want) {
    if (is_file_line(piece) && first_word(piece).size() == name.size()) {
      // ASCII letters only compare without case.
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        char a = piece[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        same = a == b;
      }
      if (same) {
        expected = piece.substr(0, 79);
        expected_found = true;
        break;
      }
    }
  }
  std::string found;
  bool was_found = find_list_line(list_path(), name, &found);
  if (name.find(' ') == std::string::npos && !name.empty() &&
      (was_found != expected_found || (was_found && found != expected)))
    abort();
  return 0;
}
