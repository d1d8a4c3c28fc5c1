// MOXEL_10.DAT: the network list, a plain sequence of 133-byte records, one
// per area slot, each naming a remote FidoNet system and its file list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kNetworkFileName = "MOXEL_10.DAT";
inline constexpr size_t kNetworkEntrySize = 133;
inline constexpr int kNetworkSlots = 200;  // slots 0 to 199
inline constexpr const char* kAreaNotInUse = "AREA NOT IN USE";

struct NetworkEntry {
  int16_t slot = 0;            // 0 to 199; callers see slot + 1
  std::string filelist_name;   // 40; "AREA NOT IN USE" (any case) = unused
  std::string address;         // 40
  std::string description;     // 40
  std::string hold_flag;       // 3; kept byte for byte for the list's text form
  bool hold = false;           // hold_flag_holds(hold_flag), decoded when read
  std::array<uint8_t, 8> link_area{};  // not used by the readers
};

namespace network_field {
inline constexpr size_t kFilelistName = 40;
inline constexpr size_t kAddress = 40;
inline constexpr size_t kDescription = 40;
inline constexpr size_t kHoldFlag = 3;
}  // namespace network_field

// Entries in ascending slot order; of two entries with the same slot, the one
// read later from the file comes first, so lookups find it.
struct NetworkList {
  std::vector<NetworkEntry> entries;
};

// Decodes one record; bytes beyond a short `record133` read as zero.
// `hold` is decoded from the hold flag.
NetworkEntry decode_network_entry(std::string_view record133);
// The 133-byte image of `entry` (texts as in encode_paths_record); the hold
// flag is written as its text, `hold` is not looked at.
std::string encode_network_entry(const NetworkEntry& entry);

// Rebuilds *list from the bytes of a whole MOXEL_10.DAT as the loader does:
// every complete record, in list order; a trailing partial record is ignored.
void decode_network_list(std::string_view file_bytes, NetworkList* list);

// Inserts `entry` before the first entry whose slot is >= its own.
void insert_network_entry(NetworkList* list, NetworkEntry entry);

// Rebuilds *list from MOXEL_10.DAT in the current directory, ignoring a
// trailing partial record.
enum class NetworkLoad {
  kLoaded,        // the file was read (it may have held no record)
  kCreatedEmpty,  // the file was missing and has been created empty
  kOutOfMemory,   // loading stopped; the entries read so far are kept
  kUnavailable,   // the file exists but cannot be read, or it was missing
                  // and cannot be created; the list is empty, nothing changed
};
NetworkLoad load_network_list(NetworkList* list);

// The first entry whose slot equals `slot`, or nullptr.
const NetworkEntry* find_network_entry(const NetworkList& list, int slot);

// True when filelist_name differs, ignoring case, from "AREA NOT IN USE".
bool network_entry_in_use(const NetworkEntry& entry);

// True when a hold flag text means that requests to the system are held
// for pickup: it begins with "Y" or "y". Otherwise they are sent crash.
// The list's reader decodes each entry's flag with it once (NetworkEntry's
// `hold`); the writers of requests take that bool.
bool hold_flag_holds(std::string_view hold_flag);
