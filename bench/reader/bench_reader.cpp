// Opens a 100 MB text document in the built moxeread, in a pseudo-terminal,
// and measures the time until its first page is drawn and the reader's
// largest resident size; compares the time with `wc -l` on the same file.
// Also times walking all lines in-process, the case where every line is
// read. Usage: bench_reader [FILE] (a 100 MB file is made when none is given).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "reader/text_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string make_file(size_t size) {
  char dir[] = "/tmp/bench-reader-XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/BIG.TXT";
  std::mt19937 random(1);
  std::string text;
  text.reserve(size + 200);
  while (text.size() < size) {
    size_t length = 10 + random() % 90;
    for (size_t i = 0; i < length; ++i) text += char('a' + random() % 26);
    text += '\n';
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

double time_wc(const std::string& path) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("wc", "wc", "-l", path.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status;
  waitpid(child, &status, 0);
  return seconds_since(start);
}

struct ReaderRun {
  double first_page = 0;  // seconds from start to the end of the 4th drawing
  long max_rss_kb = 0;
};

// The 4th drawing of the reader is the first page of the document.
ReaderRun run_reader(const std::string& path) {
  ReaderRun run;
  int master;
  struct winsize size{30, 100, 0, 0};
  auto start = Clock::now();
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    setenv("LANG", "C.UTF-8", 1);
    execl(FREQ_BIN_DIR "/moxeread", "moxeread", path.c_str(), (char*)nullptr);
    _exit(127);
  }
  const std::string marker = "\x1b[?25h";
  std::string seen;
  int drawings = 0;
  char buffer[65536];
  while (drawings < 4) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, size_t(got));
    size_t at;
    while ((at = seen.find(marker)) != std::string::npos) {
      ++drawings;
      seen.erase(0, at + marker.size());
    }
    if (seen.size() > marker.size()) seen.erase(0, seen.size() - marker.size());
  }
  run.first_page = seconds_since(start);
  ssize_t ignored = write(master, "\x1b", 1);
  (void)ignored;
  while (read(master, buffer, sizeof buffer) > 0) {
  }
  int status;
  struct rusage usage;
  wait4(child, &status, 0, &usage);
  close(master);
  run.max_rss_kb = usage.ru_maxrss;
  return run;
}

double time_all_lines(const std::string& path, size_t* count) {
  auto start = Clock::now();
  reader::TextDocument document;
  if (!reader::open_text_document(path, &document)) return -1;
  size_t offset = 0;
  *count = 0;
  if (reader::line_exists(&document, 0)) {
    do {
      ++*count;
    } while (reader::next_line(&document, offset, &offset));
  }
  reader::close_text_document(&document);
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool made = argc < 2;
  const std::string path = made ? make_file(100u << 20) : argv[1];
  time_wc(path);  // into the page cache
  std::vector<double> wc, first, all;
  long rss = 0;
  size_t lines = 0;
  for (int i = 0; i < 5; ++i) {
    wc.push_back(time_wc(path));
    ReaderRun run = run_reader(path);
    first.push_back(run.first_page);
    rss = std::max(rss, run.max_rss_kb);
    all.push_back(time_all_lines(path, &lines));
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  const double file_kb = double(std::ftell(f)) / 1024.0;
  std::fclose(f);
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  std::printf("file: %.1f MB, %zu lines\n", file_kb / 1024.0, lines);
  std::printf("wc -l:                       %.4f s\n", median(wc));
  std::printf("moxeread to first page:      %.4f s  ratio %.3f (goal <= 1.5)\n", median(first),
              median(first) / median(wc));
  std::printf("moxeread max RSS:            %ld KB  ratio %.3f of file (goal <= 2)\n", rss,
              double(rss) / file_kb);
  std::printf("all lines walked in-process: %.4f s  ratio %.3f to wc -l\n", median(all),
              median(all) / median(wc));
  std::printf("bench process max RSS:       %ld KB  ratio %.3f of file\n", self.ru_maxrss,
              double(self.ru_maxrss) / file_kb);
  if (made) {
    std::remove(path.c_str());
    std::string dir = path.substr(0, path.rfind('/'));
    rmdir(dir.c_str());
  }
  return 0;
}
