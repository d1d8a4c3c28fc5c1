// moxeread: shows the directory listing of a file pattern and lets
// the user scroll through the first matching document.
#include <cstdio>

#include "reader/reader.h"
#include "reader/terminal.h"

int main(int argc, char** argv) {
  const char* file_pattern = argc > 1 ? argv[1] : reader::kDefaultFilePattern;
  static reader::Screen screen;
  reader::Console console;
  console.show = [](const reader::Screen& s) { reader::draw_screen(s); };
  console.key = [] { return reader::read_key(); };
  reader::RunResult result =
      reader::run_reader(file_pattern, &screen, console, [] { reader::start_terminal(); });
  reader::restore_terminal();
  if (!result.error_text.empty()) {
    std::fwrite(result.error_text.data(), 1, result.error_text.size(), stderr);
  }
  return result.status;
}
