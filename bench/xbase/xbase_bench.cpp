// Speed of the table engine on a FILES table, all measured in one run:
//   pack   a table of N records (every 100th marked) with its index rebuilt,
//          against `LC_ALL=C sort` over the same N keys;
//   scan   all N records in F_NAME_TAG order reading every field, warm cache;
//   append one record and a flush per request, against single-row
//          transactions of SQLite with synchronous=FULL on the same disk.
// Usage: xbase_bench [DIR [N [APPENDS]]]; DIR (default the current
// directory) must be on the disk to measure, not a memory file system.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/table_message.h"
#include "common/tables.h"
#include "platform/dos/dos.h"
#include "platform/xbase/dbf_format.h"
#include "platform/xbase/engine.h"

#ifdef FREQ_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// File-name-like keys: up to eight letters or digits, a dot, three letters.
std::string random_name(std::mt19937* rng) {
  const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::string name;
  int len = 1 + int((*rng)() % 8);
  for (int c = 0; c < len; ++c) name += chars[(*rng)() % 37];
  name += '.';
  for (int c = 0; c < 3; ++c) name += chars[(*rng)() % 26];
  return name;
}

bool write_all(const std::string& path, const std::string& bytes) {
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kCreate, dos::Share::kNoFlock, &file))
    return false;
  bool ok = dos::write_at(file, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  dos::close_file(&file);
  return ok;
}

// FILES.DBF with n records written directly in the table layout, and the
// keys as lines for sort(1).
bool write_files_table(const std::string& dir, size_t n) {
  std::vector<xbase::DbfField> fields;
  for (const xbase::FieldSpec& f : files_fields())
    fields.push_back(xbase::DbfField{f.name, f.type, f.width, f.decimals, 0});
  xbase::DbfHeader header = xbase::dbf_new_header(fields, 2026, 12, 22);
  header.record_count = uint32_t(n);
  std::string bytes = xbase::dbf_encode_header(header);
  fields = header.fields;  // with their offsets in the record
  std::string lines;
  std::mt19937 rng(42);
  std::string record(header.record_length, ' ');
  for (size_t i = 0; i < n; ++i) {
    std::string name = random_name(&rng);
    record[0] = i % 100 == 99 ? '*' : ' ';
    xbase::dbf_put_text(&record[size_t(fields[0].offset)], fields[0].width, name);
    xbase::dbf_put_text(&record[size_t(fields[1].offset)], fields[1].width,
                        name + "  123456  A file on a remote system's list");
    xbase::dbf_put_text(&record[size_t(fields[2].offset)], fields[2].width, "A CALLER");
    xbase::dbf_put_number(&record[size_t(fields[3].offset)], fields[3].width, 0,
                          20000 + int64_t(i % 500));
    bytes += record;
    lines += record.substr(size_t(fields[0].offset), size_t(fields[0].width)) + "\n";
  }
  bytes += char(xbase::kDbfEndOfFile);
  return write_all(dir + "/FILES.DBF", bytes) && write_all(dir + "/keys.txt", lines);
}

double time_sort(const std::string& dir) {
  std::string cmd = "LC_ALL=C sort '" + dir + "/keys.txt' > '" + dir + "/sorted.txt'";
  auto t0 = Clock::now();
  if (system(cmd.c_str()) != 0) return -1;
  return seconds_since(t0);
}

// Opens (or creates) table `name` of `dir` with the FILES schema.
bool open_bench_table(xbase::Engine* engine, const std::string& dir, const char* name,
                      OpenedTable* t) {
  xbase::engine_init(engine);
  return try_open_or_create_table(engine, dir + "/" + name, files_fields(), files_tags(), t) == 0;
}

// Scans in tag order reading every field; returns records per second of
// the last of three rounds (the first warms the cache).
double scan_rate(const std::string& dir, size_t* visited) {
  xbase::Engine engine;
  OpenedTable t;
  if (!open_bench_table(&engine, dir, "FILES", &t)) return -1;
  double rate = 0;
  for (int round = 0; round < 3; ++round) {
    char buffer[128];
    long long sum = 0;
    *visited = 0;
    xbase::table_select_tag(t.table, t.tag);
    auto t0 = Clock::now();
    for (int rc = xbase::table_go_first(t.table); rc == 0; rc = xbase::table_skip(t.table)) {
      for (int f = 0; f < 3; ++f) sum += long(xbase::field_copy(t.fields[size_t(f)], buffer, sizeof buffer));
      sum += xbase::field_int32(t.fields[3]);
      ++*visited;
    }
    rate = double(*visited) / seconds_since(t0);
    if (sum == 42) std::puts("");  // keeps the reads
  }
  xbase::engine_release(&engine);
  return rate;
}

double time_pack(const std::string& dir, int32_t* left) {
  xbase::Engine engine;
  OpenedTable t;
  if (!open_bench_table(&engine, dir, "FILES", &t)) return -1;
  auto t0 = Clock::now();
  int rc = xbase::table_pack(t.table);
  double s = seconds_since(t0);
  *left = xbase::table_record_count(t.table);
  xbase::engine_release(&engine);
  return rc == 0 ? s : -1;
}

// Appends with a flush after each, as the door writes its request records.
double append_rate(const std::string& dir, int appends) {
  xbase::Engine engine;
  OpenedTable t;
  if (!open_bench_table(&engine, dir, "APPENDS", &t)) return -1;
  std::mt19937 rng(7);
  auto t0 = Clock::now();
  for (int i = 0; i < appends; ++i) {
    xbase::table_start_append(t.table);
    xbase::field_assign_text(t.fields[0], random_name(&rng));
    xbase::field_assign_text(t.fields[1], "A file on a remote system's list");
    xbase::field_assign_text(t.fields[2], "A CALLER");
    xbase::field_assign_int16(t.fields[3], day_number());
    if (xbase::table_append(t.table) != 0 || xbase::table_flush(t.table) != 0) return -1;
  }
  double rate = appends / seconds_since(t0);
  xbase::engine_release(&engine);
  return rate;
}

#ifdef FREQ_BENCH_SQLITE
// The same rows, one transaction each, synchronous=FULL (journal in the
// default rollback mode).
double sqlite_rate(const std::string& dir, int appends) {
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db,
               "PRAGMA synchronous=FULL;"
               "CREATE TABLE files (f_name TEXT, f_desc TEXT, f_user TEXT, f_date INTEGER);"
               "CREATE INDEX f_name_tag ON files (f_name);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO files VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  std::mt19937 rng(7);
  auto t0 = Clock::now();
  for (int i = 0; i < appends; ++i) {
    std::string name = random_name(&rng);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "A file on a remote system's list", -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, "A CALLER", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, day_number());
    if (sqlite3_step(insert) != SQLITE_DONE) return -1;
    sqlite3_reset(insert);
  }
  double rate = appends / seconds_since(t0);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return rate;
}
#else
double sqlite_rate(const std::string&, int) { return -1; }
#endif

}  // namespace

int main(int argc, char** argv) {
  std::string base = argc > 1 ? argv[1] : ".";
  size_t n = argc > 2 ? size_t(atol(argv[2])) : 1000000;
  int appends = argc > 3 ? atoi(argv[3]) : 300;
  std::string dir = base + "/xbase_bench_XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  (void)!freopen("/dev/null", "r", stdin);  // engine messages never wait
  report_table_errors_on_console();

  if (!write_files_table(dir, n)) return 1;
  xbase::Engine engine;  // builds FILES.CDX from the records
  OpenedTable t;
  if (!open_bench_table(&engine, dir, "FILES", &t)) return 1;
  xbase::engine_release(&engine);

  double sort_s = time_sort(dir);
  size_t visited = 0;
  double scan = scan_rate(dir, &visited);
  int32_t left = 0;
  double pack_s = time_pack(dir, &left);
  double append = append_rate(dir, appends);
  double sqlite = sqlite_rate(dir, appends);

  std::printf("records                      %zu (every 100th marked)\n", n);
  std::printf("LC_ALL=C sort of the keys    %.3f s\n", sort_s);
  std::printf("pack with index rebuild      %.3f s, %d left  ratio %.2fx the sort (goal <= 1.5)\n",
              pack_s, left, pack_s / sort_s);
  std::printf("scan in tag order, warm      %.2f million records/s (%zu; goal >= 2)\n",
              scan / 1e6, visited);
  std::printf("append + flush               %.0f per s\n", append);
  if (sqlite > 0)
    std::printf("SQLite insert, sync FULL     %.0f per s  ratio %.2fx (goal >= 1)\n", sqlite,
                append / sqlite);
  else
    std::printf("SQLite insert, sync FULL     not built (no sqlite3 library)\n");
  std::string cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
