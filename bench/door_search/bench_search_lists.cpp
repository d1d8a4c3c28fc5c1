// Runs the door's list matching over the lists named on the command line,
// as M (keyword) or F (file name) reads them, and prints the match count:
// the searching work without the caller's screens.
//   bench_search_lists keyword|filename TEXT LIST...
// Also writes the benchmark's lists:
//   bench_search_lists make DIR COUNT BYTES WORD
// makes COUNT lists L000.TXT ... of about BYTES each, as remote systems
// publish them, with WORD in two descriptions and one file name per list.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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

const char* const kWords[] = {"the", "a", "utility", "for", "dos", "windows", "game", "graphics",
                              "editor", "sound", "driver", "archive", "compression", "terminal",
                              "program", "bbs", "door", "fidonet", "mailer", "tosser", "file",
                              "list", "update", "version", "patch", "shareware", "freeware",
                              "demo", "music", "player", "viewer", "text", "converter",
                              "network", "modem", "fax", "library", "source", "code"};
const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "RAR", "GIF"};

std::string make_list(std::mt19937* rng, size_t bytes, const std::string& word) {
  auto pick = [&](size_t n) { return static_cast<size_t>((*rng)() % n); };
  auto words = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(i ? " " : "") + kWords[pick(39)];
    return text;
  };
  std::string out;
  out.reserve(bytes + 200);
  // The word goes into two descriptions and one file name, far apart.
  size_t plant[] = {bytes / 5, bytes / 2, bytes * 4 / 5};
  int planted = 0;
  char line[512];
  while (out.size() < bytes) {
    size_t r = pick(100);
    if (r < 3) {
      out += "\r\n";
      continue;
    }
    if (r < 5) {
      out += std::string(60, '-') + "\r\n Area " + std::to_string(pick(99)) + ": " + words(2) +
             " files\r\n";
      continue;
    }
    std::string name;
    for (size_t i = 0, n = 3 + pick(6); i < n; ++i)
      name.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"[pick(38)]);
    std::string description = words(4 + pick(6));
    if (planted < 3 && out.size() >= plant[planted]) {
      if (planted == 1) name = word.substr(0, 7) + "1";
      else description += " " + word;
      ++planted;
    }
    name += std::string(".") + kExtensions[pick(7)];
    std::snprintf(line, sizeof line, "%-12s %7zu %02zu-%02zu-%02zu %s\r\n", name.c_str(),
                  100 + pick(2000000), 1 + pick(12), 1 + pick(28), 88 + pick(12),
                  description.c_str());
    out += line;
    if (pick(10) < 3) out += std::string(31, ' ') + "| " + words(3 + pick(6)) + "\r\n";
  }
  return out;
}

int make_lists(const char* dir, int count, size_t bytes, const std::string& word) {
  std::mt19937 rng(1995);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/L%03d.TXT", i);
    std::string path = std::string(dir) + name;
    std::string list = make_list(&rng, bytes, word);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(list.data(), 1, list.size(), f) != list.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "make") == 0)
    return make_lists(argv[2], std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10), argv[5]);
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
