// Writes arrival notices from the command line, for the tests that show our
// bases to other programs: jam_notice_tool BASE RECIPIENT SUBJECT [COUNT]
// (COUNT notices, subjects numbered "SUBJECT.1" ... when COUNT > 1).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/notify_jam.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s BASE RECIPIENT SUBJECT [COUNT]\n", argv[0]);
    return 2;
  }
  const int count = argc == 5 ? std::atoi(argv[4]) : 1;
  for (int i = 1; i <= count; ++i) {
    const std::string subject = count > 1 ? std::string(argv[3]) + "." + std::to_string(i)
                                          : std::string(argv[3]);
    report_jam_notice(argv[1], notify_jam(argv[1], argv[2], subject));
  }
  return 0;
}
