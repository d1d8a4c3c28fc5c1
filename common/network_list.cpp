// MOXEL_10.DAT: decoding, encoding and loading of the network list.
#include "common/network_list.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/record_bytes.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t kSlot = 0;
constexpr size_t kFilelistName = 2;
constexpr size_t kAddress = 42;
constexpr size_t kDescription = 82;
constexpr size_t kHoldFlag = 122;
constexpr size_t kLinkArea = 125;
static_assert(kLinkArea + 8 == kNetworkEntrySize);

// Records read per call while loading; the loader holds one block at a time.
constexpr size_t kRecordsPerRead = 256;

bool slot_less(const NetworkEntry& a, const NetworkEntry& b) {
  return a.slot < b.slot;
}

// Puts entries given in file order into list order: ascending slot and,
// within one slot, the later record first. This is the order that inserting
// each record in turn before the first entry with a slot >= its own gives,
// reached in n log n steps instead of n * n.
void order_entries(std::vector<NetworkEntry>* entries) {
  std::reverse(entries->begin(), entries->end());
  // stable_sort falls back to an in-place merge when it cannot get memory.
  std::stable_sort(entries->begin(), entries->end(), slot_less);
}

void release_entries(NetworkList* list) {
  std::vector<NetworkEntry>().swap(list->entries);
}

}  // namespace

NetworkEntry decode_network_entry(std::string_view record133) {
  std::string image(kNetworkEntrySize, '\0');
  image.replace(0, std::min(record133.size(), kNetworkEntrySize),
                record133.substr(0, kNetworkEntrySize));
  using namespace record_bytes;
  NetworkEntry e;
  e.slot = get_int16(image, kSlot);
  e.filelist_name = get_text(image, kFilelistName, network_field::kFilelistName);
  e.address = get_text(image, kAddress, network_field::kAddress);
  e.description = get_text(image, kDescription, network_field::kDescription);
  e.hold_flag = get_text(image, kHoldFlag, network_field::kHoldFlag);
  e.hold = hold_flag_holds(e.hold_flag);
  for (size_t i = 0; i < e.link_area.size(); ++i) {
    e.link_area[i] = static_cast<uint8_t>(image[kLinkArea + i]);
  }
  return e;
}

std::string encode_network_entry(const NetworkEntry& e) {
  using namespace record_bytes;
  std::string image(kNetworkEntrySize, '\0');
  put_int16(&image, kSlot, e.slot);
  put_text(&image, kFilelistName, network_field::kFilelistName, e.filelist_name);
  put_text(&image, kAddress, network_field::kAddress, e.address);
  put_text(&image, kDescription, network_field::kDescription, e.description);
  put_text(&image, kHoldFlag, network_field::kHoldFlag, e.hold_flag);
  for (size_t i = 0; i < e.link_area.size(); ++i) {
    image[kLinkArea + i] = static_cast<char>(e.link_area[i]);
  }
  return image;
}

void decode_network_list(std::string_view file_bytes, NetworkList* list) {
  release_entries(list);
  const size_t count = file_bytes.size() / kNetworkEntrySize;
  list->entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list->entries.push_back(decode_network_entry(
        file_bytes.substr(i * kNetworkEntrySize, kNetworkEntrySize)));
  }
  order_entries(&list->entries);
}

void insert_network_entry(NetworkList* list, NetworkEntry entry) {
  auto at = std::lower_bound(list->entries.begin(), list->entries.end(), entry,
                             slot_less);
  list->entries.insert(at, std::move(entry));
}

NetworkLoad load_network_list(NetworkList* list) {
  release_entries(list);
  dos::File file;
  if (!dos::open_file(kNetworkFileName, dos::OpenMode::kRead,
                      dos::Share::kNoFlock, &file)) {
    if (errno != ENOENT) return NetworkLoad::kUnavailable;
    // Created only when missing: an existing file that could not be opened
    // is never truncated.
    if (!dos::open_file(kNetworkFileName, dos::OpenMode::kCreateNew,
                        dos::Share::kNoFlock, &file)) {
      return NetworkLoad::kUnavailable;
    }
    dos::close_file(&file);
    return NetworkLoad::kCreatedEmpty;
  }

  NetworkLoad result = NetworkLoad::kLoaded;
  try {
    std::string block(kRecordsPerRead * kNetworkEntrySize, '\0');
    int64_t offset = 0;
    for (;;) {
      ssize_t got = dos::read_at(file, block.data(), block.size(), offset);
      if (got <= 0) break;  // end of file (a read error ends the list too)
      const size_t whole = size_t(got) / kNetworkEntrySize;
      for (size_t i = 0; i < whole; ++i) {
        list->entries.push_back(decode_network_entry(
            std::string_view(block).substr(i * kNetworkEntrySize, kNetworkEntrySize)));
      }
      if (size_t(got) < block.size()) break;  // a partial record is ignored
      offset += got;
    }
  } catch (const std::bad_alloc&) {
    // The entries read so far stay; push_back leaves them intact.
    result = NetworkLoad::kOutOfMemory;
  }
  dos::close_file(&file);
  order_entries(&list->entries);
  return result;
}

const NetworkEntry* find_network_entry(const NetworkList& list, int slot) {
  for (const NetworkEntry& e : list.entries) {
    if (e.slot == slot) return &e;
  }
  return nullptr;
}

bool network_entry_in_use(const NetworkEntry& entry) {
  return !dos::equal_ignore_case(entry.filelist_name, kAreaNotInUse);
}

bool hold_flag_holds(std::string_view hold_flag) {
  return !hold_flag.empty() && dos::ascii_upper(hold_flag[0]) == 'Y';
}
