// The Hudson notice journal read from arbitrary bytes, as a writer killed
// at any instant (or a damaged disk) may leave it: the reader stays inside
// the bytes, and an entry it accepts is written back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/notify_hudson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  HudsonJournalEntry entry;
  if (!decode_hudson_journal(bytes, &entry)) return 0;
  if (entry.old_info.size() != 406 || entry.new_info.size() != 406) std::abort();
  if (encode_hudson_journal(entry) != bytes) std::abort();
  return 0;
}
