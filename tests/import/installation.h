// A scratch installation for driving the built freqimp: a working directory
// with MOXEL_10.PTH written byte by byte, drive C: mapped onto it, and the
// inbound, download and message directories below it.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bytes/byte_order.h"

namespace import_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Single-quoted for /bin/sh.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// libfaketime for the program a shell line starts: the target's own, as its
// loader finds it ($LIB expanded by that loader), preloaded into that program
// alone. Taken first by a host program (the faketime wrapper, the shell), its
// shared state hangs or aborts an emulated program. The build says whether
// it can shift the clock of programs built for this target.
inline bool faketime_usable() { return FREQ_TEST_FAKETIME == 1; }
inline const char* no_faketime_reason() { return FREQ_TEST_NO_FAKETIME; }

// "LD_PRELOAD=... FAKETIME=<setting> " before a command, "" when libfaketime
// cannot shift this target's clock.
inline std::string faketime_prefix(const std::string& setting) {
  if (!faketime_usable()) return "";
  return "LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME=" + quoted(setting) + " ";
}

// A command prefix that starts the clock of the program after it at `at`
// ("YYYY-MM-DD HH:MM:SS", local time as faketime reads it) or, with `at`
// null, `shift` seconds from now: libfaketime where it can shift this
// target's clock, else the OS layer's test clock (FREQ_TEST_TIME).
inline std::string clock_prefix(const char* at, long shift = 0) {
  if (faketime_usable()) {
    return faketime_prefix(at != nullptr ? std::string("@") + at
                                         : (shift < 0 ? "" : "+") + std::to_string(shift));
  }
  long long start = static_cast<long long>(time(nullptr)) + shift;
  if (at != nullptr) {
    struct tm fields {};
    strptime(at, "%Y-%m-%d %H:%M:%S", &fields);
    fields.tm_isdst = -1;
    start = static_cast<long long>(mktime(&fields));
  }
  return "FREQ_TEST_TIME=" + std::to_string(start) + " ";
}

struct PathsFields {
  int16_t msgbase_type = 3;
  std::string msgbase_path = "C:\\MSGS\\";
  std::string inbound_dir = "C:\\INBOUND\\";
  std::string download_dir = "C:\\FILES\\";
  int16_t hudson_board = 1;
  std::string own_address = "2:250/1";
  int16_t pastdue_days = 7;
  int16_t daily_limit = 5;
};

// One FILES.DBF record as the file holds it.
struct DbfRecord {
  bool deleted = false;
  std::string name, desc, user, date;  // fields untrimmed
};

inline std::string trim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? "" : text.substr(start);
}

struct RunResult {
  int exit_code = -1;
  std::string output;
};

class Installation {
 public:
  Installation() {
    char pattern[] = "/tmp/freqimp-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* dir : {"INBOUND", "FILES", "MSGS"}) fs::create_directory(root_ / dir);
  }
  ~Installation() {
    std::error_code ignored;
    if (std::getenv("FREQ_KEEP_SCRATCH") == nullptr) fs::remove_all(root_, ignored);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const fs::path& root() const { return root_; }
  fs::path inbound() const { return root_ / "INBOUND"; }
  fs::path download() const { return root_ / "FILES"; }
  fs::path messages() const { return root_ / "MSGS"; }

  // MOXEL_10.PTH, 528 bytes, at the offsets the configuration program uses.
  void write_paths(const PathsFields& p) const {
    std::string bytes(528, '\0');
    auto put16 = [&](size_t at, int16_t v) { le::store_i16(bytes.data() + at, v); };
    auto put_text = [&](size_t at, size_t width, const std::string& text) {
      bytes.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    put16(0, p.msgbase_type);
    put_text(2, 80, p.msgbase_path);
    put_text(82, 80, "C:\\NETMAIL\\");
    put_text(162, 80, p.inbound_dir);
    put_text(242, 80, p.download_dir);
    put_text(322, 80, "C:\\LISTS\\");
    put_text(402, 80, "C:\\FREQ.LOG");
    put16(482, p.hudson_board);
    put_text(484, 40, p.own_address);
    put16(524, p.pastdue_days);
    put16(526, p.daily_limit);
    write_file(root_ / "MOXEL_10.PTH", bytes);
  }

  // Pauses are skipped unless a test needs the real waits (the table
  // engine's lock retries wait for the next second through them).
  void set_real_waits(bool real) { wait_scale_ = real ? "1" : "0"; }
  // Pauses shortened by `factor` (FREQ_WAIT_SCALE), to see that they happen.
  void set_wait_scale(const std::string& factor) { wait_scale_ = factor; }

  std::string environment() const {
    return "export FREQ_DRIVE_C=" + quoted(root_.string()) +
           " FREQ_WAIT_SCALE=" + quoted(wait_scale_) + "; ";
  }

  // Runs `command` (a shell command line) in the installation directory.
  RunResult shell(const std::string& command) const {
    std::string line = "cd " + quoted(root_.string()) + " && " + environment() +
                       command + " 2>" + quoted((root_ / "stderr.txt").string());
    RunResult result;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  // The built freqimp, with an optional command prefix (faketime, ulimit).
  RunResult import(const std::string& prefix = "") const {
    return shell(prefix + quoted(std::string(FREQ_BIN_DIR) + "/freqimp"));
  }

  // Appends request records as the door does (see freqreq.cpp).
  void request(const std::string& name, const std::string& desc,
               const std::string& user, const std::string& options = "") const {
    RunResult r = shell(quoted(FREQREQ_PATH) + " " + options + " " + quoted(name) +
                        " " + quoted(desc) + " " + quoted(user));
    if (r.exit_code != 0) std::fprintf(stderr, "freqreq failed: %d\n", r.exit_code);
  }

  void arrive(const std::string& name, const std::string& bytes) const {
    write_file(inbound() / name, bytes);
  }

  // Every record of FILES.DBF, marked ones included.
  std::vector<DbfRecord> records() const {
    std::string dbf = read_file(root_ / "FILES.DBF");
    std::vector<DbfRecord> out;
    if (dbf.size() < 32) return out;
    auto u32 = [&](size_t at) { return le::load_u32(dbf.data() + at); };
    auto u16 = [&](size_t at) { return size_t(le::load_u16(dbf.data() + at)); };
    uint32_t count = u32(4);
    size_t header = u16(8), length = u16(10);
    for (uint32_t i = 0; i < count; ++i) {
      size_t at = header + i * length;
      if (at + length > dbf.size()) break;
      DbfRecord r;
      r.deleted = dbf[at] == '*';
      r.name = dbf.substr(at + 1, 13);
      r.desc = dbf.substr(at + 14, 81);
      r.user = dbf.substr(at + 95, 34);
      r.date = dbf.substr(at + 129, 6);
      out.push_back(r);
    }
    return out;
  }

  // Trimmed F_NAME of every live record, in file order.
  std::vector<std::string> live_names() const {
    std::vector<std::string> names;
    for (const DbfRecord& r : records()) {
      if (!r.deleted) names.push_back(trim(r.name));
    }
    return names;
  }

 private:
  fs::path root_;
  std::string wait_scale_ = "0";
};

// In a child about to start freqimp: the installation as its current
// directory and drive C:, no pauses, its output thrown away.
inline void prepare_import_child(const Installation& inst) {
  if (chdir(inst.root().c_str()) != 0) _exit(127);
  setenv("FREQ_DRIVE_C", inst.root().c_str(), 1);
  setenv("FREQ_WAIT_SCALE", "0", 1);
  FILE* null = freopen("/dev/null", "w", stdout);
  (void)null;
}

// Starts the built freqimp in the installation, its output thrown away, as
// a process of its own that the caller may kill.
inline pid_t start_import(const Installation& inst) {
  std::fflush(stdout);  // the child must not write our buffered lines again
  pid_t pid = fork();
  if (pid == 0) {
    prepare_import_child(inst);
    std::string program = std::string(FREQ_BIN_DIR) + "/freqimp";
    execl(program.c_str(), "freqimp", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The exit status of `pid`, or 128 + the signal that ended it.
inline int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace import_test
