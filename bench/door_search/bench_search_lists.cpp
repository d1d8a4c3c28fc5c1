// Runs the door's list matching over the lists named on the command line,
// as M (keyword) or F (file name) reads them, and prints the match count:
// the searching work without the caller's screens.
//   bench_search_lists keyword|filename TEXT LIST...
#include <cstdio>
#include <cstring>
#include <string>

#include "door/list_search.h"
#include "platform/dos/dos.h"

namespace {

class Count : public KeywordSink, public FileNameSink {
 public:
  bool on_matching_line(bool shown, std::string_view, std::string_view) override {
    shown_ += shown;
    return true;
  }
  bool on_matching_name(std::string_view) override {
    ++shown_;
    return true;
  }
  long shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "keyword") != 0 && std::strcmp(argv[1], "filename") != 0)) {
    std::fprintf(stderr, "usage: %s keyword|filename TEXT LIST...\n", argv[0]);
    return 2;
  }
  bool keyword = std::strcmp(argv[1], "keyword") == 0;
  std::string text = dos::ascii_upper(std::string_view(argv[2]));
  Count count;
  KeywordScan scan;
  scan.keyword = text;
  for (int i = 3; i < argc; ++i) {
    if (keyword)
      scan_list_for_keyword(argv[i], &scan, &count);
    else
      scan_list_for_file_name(argv[i], text, &count);
  }
  std::printf("%ld\n", count.shown_);
  return 0;
}
