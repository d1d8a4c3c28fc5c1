// Remote file lists on arbitrary bytes: the line reader and the window
// reader hand out the pieces a plain model of the list format makes, and
// the keyword and file-name scans report the same results by windows (of
// several sizes) as line by line. The first input byte chooses the search
// text's length, the next bytes make the text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/door/file_list_model.h"
#include "fuzz_scratch_file.h"
#include "door/list_search.h"
#include "door/remote_file_list.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

struct Recorder : KeywordSink, FileNameSink {
  std::vector<model::KeywordResult> lines;
  std::vector<std::string> names;
  bool on_matching_line(bool shown, std::string_view name, std::string_view line) override {
    lines.push_back({shown, std::string(name), std::string(line)});
    return true;
  }
  bool on_matching_name(std::string_view name) override {
    names.emplace_back(name);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t text_length = data[0] % 16;
  if (size < 1 + text_length) return 0;
  // The caller's text: printable ASCII and upper case, as the line input
  // and the searches make it.
  std::string text;
  for (size_t i = 0; i < text_length; ++i)
    text.push_back(static_cast<char>(0x20 + data[1 + i] % 0x5F));
  text = model::upper(text);
  std::string list(reinterpret_cast<const char*>(data) + 1 + text_length, size - 1 - text_length);
  std::string path = fuzz_scratch_file();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(list.data(), 1, list.size(), f);
  std::fclose(f);

  std::vector<std::string> expected = model::lines_of(list);
  {
    FileListReader reader;
    check(reader.open(path), "open");
    std::vector<std::string> got;
    std::string_view line;
    while (reader.next_line(&line)) got.emplace_back(line);
    check(got == expected, "line reader pieces");
  }

  std::vector<model::KeywordResult> keyword_expected = model::KeywordModel{text}.run(list);
  std::vector<std::string> names_expected = model::file_name_matches(list, text);
  for (size_t window : {size_t{0}, FileListBlockReader::kSmallestWindow, size_t{1337}}) {
    Recorder by_windows;
    KeywordScan scan;
    scan.keyword = text;
    scan_list_for_keyword(path, &scan, &by_windows, window);
    scan_list_for_file_name(path, text, &by_windows, window);
    check(by_windows.lines == keyword_expected, "keyword scan");
    check(by_windows.names == names_expected, "file-name scan");
  }
  return 0;
}
