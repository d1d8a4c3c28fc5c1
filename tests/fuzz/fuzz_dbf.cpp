// The table reader on arbitrary bytes: the header parser directly, then the
// engine's open (read and write, as the programs open their tables) and a
// scan of every record and field in record order. Nothing may crash or
// hang, and the file, damaged or sound, must come out byte for byte as it
// went in.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/xbase/dbf_format.h"
#include "platform/xbase/engine.h"

namespace {

const std::string& scratch_dir() {
  static const std::string dir = [] {
    (void)!freopen("/dev/null", "r", stdin);  // messages never wait for a key
    (void)!freopen("/dev/null", "w", stderr);
    char pattern[] = "/tmp/fuzz_dbf_XXXXXX";
    return std::string(mkdtemp(pattern));
  }();
  return dir;
}

bool write_whole(const std::string& path, const uint8_t* data, size_t size) {
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kCreate, dos::Share::kNoFlock, &file))
    return false;
  bool ok = dos::write_at(file, data, size, 0) == ssize_t(size);
  dos::close_file(&file);
  return ok;
}

std::string read_whole(const std::string& path) {
  dos::File file;
  std::string bytes;
  if (!dos::open_file(path, dos::OpenMode::kRead, dos::Share::kNoFlock, &file))
    return bytes;
  int64_t size = dos::file_size(file);
  bytes.resize(size_t(size > 0 ? size : 0));
  if (dos::read_at(file, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
    bytes.clear();
  dos::close_file(&file);
  return bytes;
}

void scan_every_field(xbase::Table* t, const xbase::DbfHeader& header) {
  std::vector<xbase::Field*> fields;
  for (const xbase::DbfField& f : header.fields)
    fields.push_back(xbase::field_lookup(t, f.name));
  int visited = 0;
  for (int rc = xbase::table_go_first(t); rc == 0 && visited < 10000;
       rc = xbase::table_skip(t), ++visited) {
    char buffer[300];
    for (xbase::Field* field : fields) {
      if (field == nullptr) continue;
      xbase::field_copy(field, buffer, sizeof buffer);
      (void)xbase::field_text(field);
      (void)xbase::field_int16(field);
      (void)xbase::field_int32(field);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xbase::DbfHeader header;
  std::string why;
  bool parsed = xbase::dbf_parse_header(data, size, &header, &why);
  if (parsed) (void)xbase::dbf_size_matches(header, int64_t(size));

  const std::string path = scratch_dir() + "/T.DBF";
  dos::remove_file(scratch_dir() + "/T.JNL");
  if (!write_whole(path, data, size)) return 0;

  xbase::Engine engine;
  xbase::engine_init(&engine);
  engine.settings.auto_open_index = false;
  engine.settings.lock_attempts = 1;
  xbase::Table* t = xbase::table_open(&engine, path);
  if (t != nullptr) {
    if (!parsed) abort();  // the engine took a table its own parser refuses
    scan_every_field(t, header);
  }
  xbase::engine_release(&engine);

  const std::string after = read_whole(path);
  if (after.size() != size || (size > 0 && after.compare(0, size, std::string(
                                               reinterpret_cast<const char*>(data), size)) != 0))
    abort();  // a read was turned into a write
  return 0;
}
