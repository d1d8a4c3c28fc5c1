// A remote file list as the add dialogue reads it: the pieces the line
// reader hands out must be the ones the line-buffer rules give (the plain
// model of the list format), and the list line found for a name must be
// the first file line of those pieces that names it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/door/file_list_model.h"
#include "door/remote_file_list.h"
#include "door/request_queue.h"
#include "fuzz_scratch_file.h"

namespace {

// The first file line whose whole name is `name` (ASCII letters compared
// without case), cut to the 79 characters a queue entry keeps.
bool expected_list_line(const std::vector<std::string>& pieces, const std::string& name,
                        std::string* line) {
  for (const std::string& piece : pieces) {
    if (is_file_line(piece) && model::upper(model::first_word(piece)) == model::upper(name)) {
      *line = piece.substr(0, 79);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the name searched for: the first word of one of
  // the pieces (or a fixed name), so matches are common.
  if (size == 0) return 0;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& path = fuzz_scratch_file();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(raw.data(), 1, raw.size(), out);
  std::fclose(out);

  FileListReader reader;
  if (!reader.open(path)) abort();
  std::vector<std::string> got;
  std::string_view line;
  while (reader.next_line(&line)) got.emplace_back(line);
  const std::vector<std::string> want = model::lines_of(raw);
  if (got != want) abort();

  std::string name = "A.ZIP";
  if (!want.empty()) name = model::first_word(want[data[0] % want.size()]);
  std::string expected;
  bool expected_found = expected_list_line(want, name, &expected);
  std::string found;
  bool was_found = find_list_line(path, name, &found);
  if (name.find(' ') == std::string::npos && !name.empty() &&
      (was_found != expected_found || (was_found && found != expected)))
    abort();
  return 0;
}
