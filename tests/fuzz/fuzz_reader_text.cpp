// The reader's text lines and key decoding on arbitrary bytes: lines never
// exceed the reading limit, walking back meets the lines walking forward
// met, and a shown line never exceeds the window.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_scratch_file.h"
#include "reader/terminal.h"
#include "reader/text_file.h"
#include "reader/viewer.h"

namespace {

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // Bytes come back as 0 to 255, so a 0xFF in the input stays distinct from the -1 that marks the
  // end.
  static int next(void* context) {
    auto* self = static_cast<Bytes*>(context);
    return self->at < self->size ? self->data[self->at++] : -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes keys{data, size};
  // Each decode_escape call must read at least one byte, or the loop would never end.
  int pushed;
  while (keys.at < keys.size) reader::decode_escape(Bytes::next, &keys, &pushed);

  const std::string path = fuzz_scratch_file();
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, f);
  // Closing flushes the buffered bytes, so it has to come before the document is opened.
  std::fclose(f);
  reader::TextDocument document;
  if (!reader::open_text_document(path, &document)) abort();
  std::vector<size_t> forward;
  size_t offset = 0;
  if (reader::line_exists(&document, 0)) {
    do {
      forward.push_back(offset);
      std::string_view line = reader::line_at(&document, offset);
      // Even a blank line must yield at least one byte.
      if (line.empty() || line.size() > reader::kMaxLineBytes) abort();
      if (reader::expand_line(line).size() > size_t(reader::kLineColumns)) abort();
    } while (reader::next_line(&document, offset, &offset));
    // Starts from the last line's offset, which the final, failing next_line must have left
    // unchanged.
    std::vector<size_t> backward{offset};
    while (reader::previous_line(&document, offset, &offset)) backward.push_back(offset);
    if (backward.size() != forward.size()) abort();
    for (size_t i = 0; i < forward.size(); ++i) {
      // Forward 0, 5, 9 pairs with backward 9, 5, 0: i = 0 compares with backward[2]. The size
      // check above keeps this index in range.
      if (forward[i] != backward[backward.size() - 1 - i]) abort();
    }
  }
  reader::close_text_document(&document);
  return 0;
}
