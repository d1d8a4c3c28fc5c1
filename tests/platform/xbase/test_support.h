// Helpers for the engine tests: a scratch directory per test, whole-file
// reads and writes, and a small two-field table with one tag.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/xbase/engine.h"
#include "tests/support/scratch_test.h"

namespace xbase_test {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/freq_xbase_XXXXXX";
    path_ = mkdtemp(pattern);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDir() {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path old_;
};

inline std::string read_file(const std::string& name) { return read_whole_file(name); }
inline void write_file(const std::string& name, const std::string& bytes) {
  write_whole_file(name, bytes);
}

// NAMES: KEY C(8), NUM N(5); tag KEY_TAG on KEY.
inline const std::vector<xbase::FieldSpec>& names_fields() {
  static const std::vector<xbase::FieldSpec> f = {{"KEY", 'C', 8, 0}, {"NUM", 'N', 5, 0}};
  return f;
}
inline const std::vector<xbase::TagSpec>& names_tags() {
  static const std::vector<xbase::TagSpec> t = {{"KEY_TAG", "KEY"}};
  return t;
}

struct Names {
  xbase::Engine engine;
  xbase::Table* table = nullptr;
  xbase::Field* key = nullptr;
  xbase::Field* num = nullptr;
  xbase::Tag* tag = nullptr;

  // Opens NAMES (creating table and index when missing). False on failure.
  bool open() {
    xbase::engine_init(&engine);
    engine.settings.auto_open_index = false;
    engine.settings.report_open_failures = false;
    table = xbase::table_open(&engine, "NAMES");
    if (table == nullptr) {
      if (engine.error < 0) return false;
      table = xbase::table_create(&engine, "NAMES", names_fields());
      if (table == nullptr) return false;
      if (!xbase::index_create(table, "NAMES.CDX", names_tags())) return false;
    } else if (!xbase::index_open(table, "NAMES.CDX")) {
      if (engine.error < 0) return false;  // rejected, not missing
      if (!xbase::index_create(table, "NAMES.CDX", names_tags())) return false;
    }
    key = xbase::field_lookup(table, "KEY");
    num = xbase::field_lookup(table, "NUM");
    tag = xbase::tag_lookup(table, "KEY_TAG");
    return tag != nullptr;
  }
  void close() { xbase::engine_release(&engine); }
  ~Names() { close(); }

  int append(const std::string& k, int n) {
    xbase::table_start_append(table);
    xbase::field_assign_text(key, k);
    xbase::field_assign_int32(num, n);
    int rc = xbase::table_append(table);
    return rc == 0 ? xbase::table_flush(table) : rc;
  }

  // (key, num, deleted) of every record in tag order.
  struct Row {
    std::string key;
    int num;
    bool deleted;
    int recno;
  };
  std::vector<Row> scan() {
    std::vector<Row> rows;
    xbase::table_select_tag(table, tag);
    for (int rc = xbase::table_go_first(table); rc == 0; rc = xbase::table_skip(table))
      rows.push_back({std::string(xbase::field_text(key)), xbase::field_int32(num),
                      xbase::table_is_deleted(table), xbase::table_record_number(table)});
    return rows;
  }
};

}  // namespace xbase_test

namespace xbase_test {
// Engine messages wait for a key when stdin is a terminal; tests never do.
inline const bool kStdinDetached = [] {
  if (isatty(STDIN_FILENO)) (void)!freopen("/dev/null", "r", stdin);
  return true;
}();
}  // namespace xbase_test
