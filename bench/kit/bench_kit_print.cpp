// Formatted print of 1 MB of text with "@" colour escapes to a pipe
// (goal: at least 100 MB/s of text).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_door_setup.h"
#include "platform/kit/kit.h"
#include "platform/kit/link.h"

int main() {
  write_bench_drop_file();
  attach_bench_link(true);
  kit::start_kit();
  // Lines as a file list shows them: a colour change every few words.
  std::string line =
      "@\x0e" "FILENAME.ZIP@\x07  123456 @\x0b" "01-02-93@\x0f  A description of the file "
      "@\x0c" "with colour@\x07 changes\n\r";
  std::string chunk;
  while (chunk.size() < 1024) chunk += line;
  const size_t megabyte = 1 << 20;
  size_t calls_per_mb = megabyte / chunk.size();
  const int rounds = 20;
  int64_t start = kit::monotonic_ms();
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < calls_per_mb; ++i) kit::print_formatted(chunk.c_str());
  double seconds = (kit::monotonic_ms() - start) / 1000.0;
  double mb = rounds * static_cast<double>(calls_per_mb * chunk.size()) / megabyte;
  double rate = mb / seconds;
  std::fprintf(stderr,
               "formatted print: %.1f MB in %.3f s = %.0f MB/s (goal >= 100 MB/s: %.1fx)\n",
               mb, seconds, rate, rate / 100.0);
  kit::exit_kit(rate >= 100 ? 0 : 1, false);
}
