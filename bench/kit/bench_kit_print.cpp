// Formatted print of text with "@" colour escapes to a pipe (goal: at least
// 100 MB/s of text for a 1 MB text). Measured twice: the 1 MB text in one
// call, and the same text in 1 KB calls, as a door printing a long list
// line by line does it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_door_setup.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// Prints `rounds` times the text cut into pieces of `piece` bytes (whole
// lines); returns MB/s.
double rate(const std::string& text, size_t piece, int rounds) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\r', std::min(text.size() - 1, at + piece - 1));
    end = end == std::string::npos ? text.size() : end + 1;
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  int64_t start = dos::monotonic_ms();
  for (int round = 0; round < rounds; ++round)
    for (const std::string& p : pieces) kit::print_formatted(p.c_str());
  double seconds = (dos::monotonic_ms() - start) / 1000.0;
  return rounds * static_cast<double>(text.size()) / (1 << 20) / seconds;
}

}  // namespace

int main() {
  write_bench_drop_file();
  attach_bench_link(true);
  kit::start_kit();
  // Lines as a file list shows them: a colour change every few words.
  std::string line =
      "@\x0e" "FILENAME.ZIP@\x07  123456 @\x0b" "01-02-93@\x0f  A description of the file "
      "@\x0c" "with colour@\x07 changes\n\r";
  std::string text;
  while (text.size() < (1u << 20)) text += line;
  double whole = rate(text, text.size(), 20);
  double pieces = rate(text, 1024, 20);
  std::fprintf(stderr,
               "formatted print of a 1 MB text: %.0f MB/s in one call (goal >= 100 MB/s: %.1fx), "
               "%.0f MB/s in 1 KB calls (%.1fx)\n",
               whole, whole / 100.0, pieces, pieces / 100.0);
  kit::exit_kit(whole >= 100 ? 0 : 1, false);
}
