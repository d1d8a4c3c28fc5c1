// MOXEL_10.PTH: decoding, encoding and loading of the paths record.
#include "common/paths_record.h"

#include <algorithm>

#include "common/record_bytes.h"
#include "platform/dos/dos.h"

namespace {

// Field offsets of the 528-byte record; every byte belongs to one field.
constexpr size_t kMsgbaseType = 0;
// Each offset is the one before plus that field's width: the type takes 2 bytes, so the path
// starts at 2, the next directory at 2 + 80 = 82, and so on up to 402 + 80 = 482.
constexpr size_t kMsgbasePath = 2;
constexpr size_t kNetmailDir = 82;
constexpr size_t kInboundDir = 162;
constexpr size_t kDownloadDir = 242;
constexpr size_t kFilelistDir = 322;
constexpr size_t kLogFile = 402;
constexpr size_t kHudsonBoard = 482;
constexpr size_t kOwnAddress = 484;
constexpr size_t kPastdueDays = 524;
constexpr size_t kDailyLimit = 526;
// These tie offsets to widths, as 484 + 40 = 524: a width changed alone would let one field's text
// run into the next.
static_assert(kDailyLimit + 2 == kPathsRecordSize);
static_assert(kOwnAddress + paths_field::kOwnAddress == kPastdueDays);
static_assert(kLogFile + paths_field::kDirectory == kHudsonBoard);

}  // namespace

PathsRecord decode_paths_record(std::string_view bytes) {
  // Bytes a short file does not cover read as zero.
  std::string image(kPathsRecordSize, '\0');
  // Both the count and the source are cut to 528, so the image keeps its size. With 100 bytes
  // given, the type, msgbase_path and the first 18 bytes of netmail_dir are filled and the rest
  // stays zero.
  image.replace(0, std::min(bytes.size(), kPathsRecordSize),
                bytes.substr(0, kPathsRecordSize));
  using namespace record_bytes;
  const size_t dir = paths_field::kDirectory;
  PathsRecord r;
  // get_int16 checks no bounds; the full-size image is what makes these fixed offsets valid for
  // short input.
  r.msgbase_type = get_int16(image, kMsgbaseType);
  r.msgbase_path = get_text(image, kMsgbasePath, dir);
  r.netmail_dir = get_text(image, kNetmailDir, dir);
  r.inbound_dir = get_text(image, kInboundDir, dir);
  r.download_dir = get_text(image, kDownloadDir, dir);
  r.filelist_dir = get_text(image, kFilelistDir, dir);
  r.log_file = get_text(image, kLogFile, dir);
  r.hudson_board = get_int16(image, kHudsonBoard);
  r.own_address = get_text(image, kOwnAddress, paths_field::kOwnAddress);
  r.pastdue_days = get_int16(image, kPastdueDays);
  r.daily_limit = get_int16(image, kDailyLimit);
  return r;
}

std::string encode_paths_record(const PathsRecord& r) {
  using namespace record_bytes;
  const size_t dir = paths_field::kDirectory;
  // The zero fill matters: put_text writes no terminator, so the NUL after a shorter text is one
  // of these bytes.
  std::string image(kPathsRecordSize, '\0');
  put_int16(&image, kMsgbaseType, r.msgbase_type);
  put_text(&image, kMsgbasePath, dir, r.msgbase_path);
  put_text(&image, kNetmailDir, dir, r.netmail_dir);
  put_text(&image, kInboundDir, dir, r.inbound_dir);
  put_text(&image, kDownloadDir, dir, r.download_dir);
  put_text(&image, kFilelistDir, dir, r.filelist_dir);
  put_text(&image, kLogFile, dir, r.log_file);
  put_int16(&image, kHudsonBoard, r.hudson_board);
  put_text(&image, kOwnAddress, paths_field::kOwnAddress, r.own_address);
  put_int16(&image, kPastdueDays, r.pastdue_days);
  put_int16(&image, kDailyLimit, r.daily_limit);
  return image;
}

// On false *record is left untouched.
bool load_paths_record(PathsRecord* record) {
  dos::File file;
  if (!dos::open_file(kPathsFileName, dos::OpenMode::kRead, dos::Share::kNoFlock,
                      &file)) {
    return false;
  }
  // One read of the record's size; a shorter file is not an error, the
  // fields it does not cover stay zero.
  char buffer[kPathsRecordSize];
  ssize_t got = dos::read_at(file, buffer, sizeof buffer, 0);
  dos::close_file(&file);
  // A failed read counts as an empty file: the record then decodes to empty texts and zeros, and
  // the result is still true.
  if (got < 0) got = 0;
  *record = decode_paths_record(std::string_view(buffer, size_t(got)));
  return true;
}

// Listing the cases keeps a number without an enumerator, such as the 0 of an empty file, from
// being cast into the enum. A new base type needs its own case here.
std::optional<MessageBaseType> message_base_type(int16_t configured) {
  switch (configured) {
    case int16_t(MessageBaseType::kHudson): return MessageBaseType::kHudson;
    case int16_t(MessageBaseType::kJam): return MessageBaseType::kJam;
    case int16_t(MessageBaseType::kStored): return MessageBaseType::kStored;
    default: return std::nullopt;
  }
}
