// Feeds arbitrary bytes to the compound index reader as a .CDX file: load,
// full read and cursor over every tag must end with a status, never crash,
// hang or write to the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/xbase/cdx.h"

namespace {

std::string temp_path() {
  static std::string path = [] {
    char tmpl[] = "/tmp/fuzz_cdx_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = temp_path();
  FILE* out = fopen(path.c_str(), "wb");
  if (!out) return 0;
  fwrite(data, 1, size, out);
  fclose(out);

  dos::File file;
  // Read-only: any write attempt would fail and show up as a status.
  if (!dos::open_file(path, dos::OpenMode::kRead, dos::Share::kNoFlock, &file)) {
    return 0;
  }
  xbase::CdxFile cdx;
  if (xbase::cdx_load(file, &cdx) == xbase::kOk) {
    for (size_t t = 0; t < cdx.tags.size(); ++t) {
      std::vector<xbase::CdxKey> keys;
      xbase::cdx_read_all(cdx, int(t), &keys);
      xbase::CdxCursor cursor;
      if (xbase::cdx_cursor_first(cdx, int(t), &cursor) == xbase::kOk) {
        xbase::CdxKey key;
        size_t n = 0;
        while (xbase::cdx_cursor_next(&cursor, &key) == xbase::kOk) {
          if (++n > (size_t(1) << 24)) abort();  // the cursor must end
        }
      }
    }
  }
  dos::close_file(&file);
  return 0;
}
