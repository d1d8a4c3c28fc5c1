// Speed of the compound index: bulk build of 1,000,000 13-byte keys against
// `LC_ALL=C sort` over the same keys, a warm cursor scan in key order, and
// single inserts. Prints times and ratios; run from a scratch directory
// (files go to $TMPDIR or /tmp).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/xbase/cdx.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// File-name-like keys: up to eight letters or digits, a dot, three letters.
std::vector<xbase::CdxKey> make_keys(size_t n) {
  std::mt19937 rng(42);
  const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  std::vector<xbase::CdxKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    std::string name;
    int len = 1 + int(rng() % 8);
    for (int c = 0; c < len; ++c) name += chars[rng() % 37];
    name += '.';
    for (int c = 0; c < 3; ++c) name += chars[rng() % 26];
    keys[i] = xbase::CdxKey{name, uint32_t(i + 1)};
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? size_t(atol(argv[1])) : 1000000;
  const char* tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  std::string dir = std::string(tmp) + "/cdx_bench_XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  std::string cdx_path = dir + "/BENCH.CDX", txt_path = dir + "/keys.txt";
  std::vector<xbase::CdxKey> keys = make_keys(n);

  FILE* txt = fopen(txt_path.c_str(), "w");
  for (const auto& k : keys) fprintf(txt, "%-13s\n", k.key.c_str());
  fclose(txt);
  std::string cmd = "LC_ALL=C sort " + txt_path + " > " + dir + "/sorted.txt";
  auto t0 = std::chrono::steady_clock::now();
  if (system(cmd.c_str()) != 0) return 1;
  double sort_s = seconds_since(t0);

  dos::File file;
  if (!dos::open_file(cdx_path, dos::OpenMode::kCreate, dos::Share::kNoFlock, &file)) {
    return 1;
  }
  std::vector<std::vector<xbase::CdxKey>> keys_per_tag{keys};  // handed over
  t0 = std::chrono::steady_clock::now();
  int rc = xbase::cdx_build(file, {{"F_NAME_TAG", "F_NAME", 13}},
                            std::move(keys_per_tag));
  double build_s = seconds_since(t0);
  if (rc != xbase::kOk) return 1;

  xbase::CdxFile cdx;
  if (xbase::cdx_load(file, &cdx) != xbase::kOk) return 1;
  double scan_s = 0;
  size_t scanned = 0;
  for (int round = 0; round < 3; ++round) {  // the first round warms the cache
    xbase::CdxCursor cursor;
    xbase::CdxKey key;
    t0 = std::chrono::steady_clock::now();
    scanned = 0;
    xbase::cdx_cursor_first(cdx, 0, &cursor);
    while (xbase::cdx_cursor_next(&cursor, &key) == xbase::kOk) ++scanned;
    scan_s = seconds_since(t0);
  }
  t0 = std::chrono::steady_clock::now();
  std::vector<xbase::CdxKey> all;
  rc = xbase::cdx_read_all(cdx, 0, &all);
  double read_all_s = seconds_since(t0);

  std::vector<xbase::CdxKey> extra = make_keys(20000);
  t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < extra.size(); ++i) {
    xbase::cdx_insert(cdx, 0, extra[i].key, uint32_t(n + i + 1));
  }
  double insert_s = seconds_since(t0);

  printf("keys                    %zu\n", n);
  printf("index file              %lld bytes\n",
         static_cast<long long>(dos::file_size(file)));
  printf("LC_ALL=C sort           %.3f s\n", sort_s);
  printf("cdx_build               %.3f s  (%.2fx the sort)\n", build_s,
         build_s / sort_s);
  printf("cursor scan (warm)      %.3f s  %.1f million keys/s (%zu keys)\n",
         scan_s, double(scanned) / scan_s / 1e6, scanned);
  printf("cdx_read_all            %.3f s  (rc %d)\n", read_all_s, rc);
  printf("cdx_insert, no sync     %.0f keys/s\n", double(extra.size()) / insert_s);
  dos::close_file(&file);
  cmd = "rm -rf '" + dir + "'";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
