// moxeread: shows the directory listing of a file pattern and lets
// the user scroll through the first matching document.
#include <cstdio>
#include <string>

#include "common/command_line.h"
#include "platform/dos/dos.h"
#include "reader/reader.h"
#include "reader/terminal.h"

namespace {

const char kUsage[] =
    "usage: moxeread [FILESPEC]\n"
    "\n"
    "Shows the directory listing of FILESPEC (a file name or a DOS pattern\n"
    "with * and ?, at most 80 characters) and the first matching document,\n"
    "to be scrolled with the cursor keys, PgUp and PgDn; Esc, = or F3 ends.\n"
    "Without FILESPEC: MOXETAPE.DOC of the current directory, or else the\n"
    "guide installed in " FREQ_SHARE_DIR ".\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 done; 2 FILESPEC too long or an unknown option; 3 an\n"
    "invalid drive.\n";

const command_line::ProgramInfo kProgram = {"moxeread", kUsage, true};

// The document to show when no argument is given: the current directory's
// own MOXETAPE.DOC first (any letter case, as DOS names are matched), else
// the installed guide; when neither exists the reader shows the empty
// listing of the default name, as it does for any pattern without a match.
std::string default_file_pattern() {
  if (dos::file_exists(reader::kDefaultFilePattern)) return reader::kDefaultFilePattern;
  const std::string installed = std::string(FREQ_SHARE_DIR) + "/" + reader::kDefaultFilePattern;
  if (dos::file_exists(installed)) return installed;
  return reader::kDefaultFilePattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = command_line::handle_standard_options(argc, argv, kProgram, FREQ_VERSION)) {
    return *status;
  }
  const std::string file_pattern = argc > 1 ? std::string(argv[1]) : default_file_pattern();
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
