// The delivery journal read from arbitrary bytes, as a run killed at any
// instant (or a damaged disk) may leave it: the reader stays inside the
// file, and an entry appended after opening is always read back, after
// every whole entry that was there before.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/delivery_journal.h"

namespace {

DeliveryEntry probe_entry() {
  DeliveryEntry e;
  e.recno = 42;
  e.record = " PROBE.ZIP";
  e.name = "PROBE.ZIP";
  e.caller = "Fuzz Caller";
  e.copy = "PROBE.ZIP";
  e.listing_size = 17;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The journal is opened by its bare name: each fuzzing process in a
  // directory of its own.
  std::string dir = "fuzz-journal-" + std::to_string(getpid());
  std::string command = "mkdir -p " + dir;
  if (std::system(command.c_str()) != 0 || chdir(dir.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen("FREQIMP.JNL", "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  DeliveryJournal journal;
  if (!open_delivery_journal(&journal)) std::abort();
  std::vector<DeliveryEntry> before = read_delivery_entries(journal);
  if (!append_delivery_entry(journal, probe_entry())) std::abort();
  std::vector<DeliveryEntry> after = read_delivery_entries(journal);
  if (after.size() != before.size() + 1) std::abort();
  for (size_t i = 0; i < before.size(); ++i)
    if (after[i].record != before[i].record || after[i].recno != before[i].recno) std::abort();
  if (after.back().name != "PROBE.ZIP" || after.back().listing_size != 17) std::abort();
  close_delivery_journal(&journal);
  return 0;
}
