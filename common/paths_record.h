// MOXEL_10.PTH: the installation's paths and limits, one 528-byte record
// written by the sysop's configuration program and read once per run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kPathsFileName = "MOXEL_10.PTH";
inline constexpr size_t kPathsRecordSize = 528;

// Text fields hold the bytes of their field up to the first NUL (or the whole
// field when it has none), in the PC character set; directory texts end with
// a backslash and are joined to file names by plain concatenation.
struct PathsRecord {
  int16_t msgbase_type = 0;   // 1 Hudson, 2 JAM, 3 stored *.MSG
  std::string msgbase_path;   // 80
  std::string netmail_dir;    // 80
  std::string inbound_dir;    // 80
  std::string download_dir;   // 80
  std::string filelist_dir;   // 80
  std::string log_file;       // 80
  int16_t hudson_board = 0;
  std::string own_address;    // 40, zone:net/node.point
  int16_t pastdue_days = 0;
  int16_t daily_limit = 0;
};

// The message base a msgbase_type names (the notices' base).
enum class MessageBaseType : int16_t {
  kHudson = 1,  // a Hudson base in the directory msgbase_path
  kJam = 2,     // the JAM base msgbase_path (without extension)
  kStored = 3,  // stored messages (*.MSG) in the directory msgbase_path
};

// The base type a configured msgbase_type names; none for any other value.
// The one reading of the number: freqcfg refuses what gives none, freqimp
// picks its notice base by it.
std::optional<MessageBaseType> message_base_type(int16_t configured);

// Field widths, for writers that must refuse over-long values.
namespace paths_field {
inline constexpr size_t kDirectory = 80;  // msgbase_path ... log_file
inline constexpr size_t kOwnAddress = 40;
}  // namespace paths_field

// Decodes the first 528 bytes of `bytes`; bytes a short file does not cover
// read as zero (empty text, value 0).
PathsRecord decode_paths_record(std::string_view bytes);
// The 528-byte image of `record` (texts NUL-terminated inside their field;
// a text that fills its field has no NUL). Texts longer than their field are
// cut; callers that must not cut check the widths first.
std::string encode_paths_record(const PathsRecord& record);

// Reads MOXEL_10.PTH from the current directory into *record. Returns false
// when the file cannot be opened; the program then shows its own fatal texts
// and ends. A short file is not an error (see decode_paths_record).
bool load_paths_record(PathsRecord* record);
