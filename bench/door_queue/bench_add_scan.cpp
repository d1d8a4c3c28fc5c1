// One scan of the add dialogue: the list searched for one typed name, as
// a whole process, so that it can be timed beside grep on the same file.
// Usage: bench_add_scan LIST NAME. Prints the list line found, or nothing;
// exit status 0 found, 1 not found.
#include <cstdio>

#include "door/request_queue.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_add_scan LIST NAME\n");
    return 2;
  }
  std::string line;
  if (!find_list_line(argv[1], dos::ascii_upper(argv[2]), &line)) return 1;
  std::printf("%s\n", line.c_str());
  return 0;
}
