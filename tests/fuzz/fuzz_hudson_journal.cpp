// The Hudson base's journal read from arbitrary bytes, as a writer killed
// at any instant (or a damaged disk) may leave it: the reader stays inside
// the bytes, and an entry it accepts is written back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/hudson/hudson.h"
#include "platform/hudson/hudson_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hudson::JournalEntry entry;
  if (!hudson::decode_journal(bytes, &entry)) return 0;
  if (entry.old_info.size() != hudson::kInfoSize || entry.new_info.size() != hudson::kInfoSize)
    std::abort();
  if (hudson::encode_journal(entry) != bytes) std::abort();
  return 0;
}
