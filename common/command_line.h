// The options every program of the system knows, looked at before it
// touches any file: --help prints the usage on standard output, --version
// the version, both exit 0; any other argument that begins with "-" (and,
// for a program that takes no arguments, any argument at all) is refused
// with the usage on standard error and exit 2.
//
// Header only, so that the reader, which links nothing of the shared
// library, uses the same rules. The program's build gives FREQ_VERSION.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace command_line {

constexpr int kExitUsage = 2;

struct ProgramInfo {
  const char* name;   // as the user types it
  const char* usage;  // whole text, ending with a line feed
  bool takes_arguments;
};

inline int print_version(const ProgramInfo& program, const char* version) {
  std::printf("%s (FREQ MOXEL) %s\n", program.name, version);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

inline int print_usage(const ProgramInfo& program) {
  std::fputs(program.usage, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

inline int refuse_argument(const ProgramInfo& program, std::string_view argument) {
  if (program.takes_arguments) {
    std::fprintf(stderr, "%s: unknown option %.*s\n\n", program.name, int(argument.size()),
                 argument.data());
  } else {
    std::fprintf(stderr, "%s: takes no arguments (given: %.*s)\n\n", program.name,
                 int(argument.size()), argument.data());
  }
  std::fputs(program.usage, stderr);
  return kExitUsage;
}

// The exit status when the arguments ask for help or the version or hold
// an argument the program refuses; nothing when the program is to run.
// Arguments are looked at from the first; the first that decides wins.
inline std::optional<int> handle_standard_options(int argc, char** argv,
                                                  const ProgramInfo& program,
                                                  const char* version) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") return print_usage(program);
    if (argument == "--version") return print_version(program, version);
    if (!program.takes_arguments || argument.starts_with("-")) {
      return refuse_argument(program, argument);
    }
  }
  return std::nullopt;
}

}  // namespace command_line
