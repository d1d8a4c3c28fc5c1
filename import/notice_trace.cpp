#include "import/notice_trace.h"

#include <string>
#include <vector>

#include "common/stored_message.h"
#include "platform/dos/dos.h"
#include "platform/jam/jam.h"
#include "platform/jam/jam_format.h"

namespace {

constexpr int64_t kHudsonHeaderSize = 187;
constexpr size_t kHudsonToAt = 42, kHudsonSubjectAt = 114;
constexpr size_t kStoredToAt = 36, kStoredToWidth = 36;
constexpr size_t kStoredSubjectAt = 72, kStoredSubjectWidth = 72;
constexpr size_t kStoredHeaderSize = 190;

int64_t size_of(const std::string& path_text) {
  dos::File file;
  if (!dos::open_file(path_text, dos::OpenMode::kRead, dos::Share::kNoFlock, &file)) return 0;
  int64_t size = dos::file_size(file);
  dos::close_file(&file);
  return size < 0 ? 0 : size;
}

// A Pascal string (length byte, then up to `width` characters) at `at`.
std::string_view pascal_at(std::string_view record, size_t at, size_t width) {
  size_t length = std::min<size_t>(uint8_t(record[at]), width);
  return record.substr(at + 1, length);
}

// A NUL-terminated text in a field of `width` bytes at `at`.
std::string_view c_text_at(std::string_view record, size_t at, size_t width) {
  std::string_view field = record.substr(at, width);
  return field.substr(0, field.find('\0'));
}

std::string_view cut(std::string_view text, size_t width) { return text.substr(0, width); }

bool hudson_since(const PathsRecord& paths, int64_t mark, std::string_view recipient,
                  std::string_view file_name) {
  dos::File file;
  if (!dos::open_file(paths.msgbase_path + "MSGHDR.BBS", dos::OpenMode::kRead,
                      dos::Share::kNoFlock, &file))
    return false;
  int64_t count = dos::file_size(file) / kHudsonHeaderSize;
  std::string record(size_t(kHudsonHeaderSize), '\0');
  bool found = false;
  for (int64_t i = mark; i < count && !found; ++i) {
    if (dos::read_at(file, record.data(), record.size(), i * kHudsonHeaderSize) !=
        ssize_t(record.size()))
      break;
    found = pascal_at(record, kHudsonToAt, 35) == cut(recipient, 35) &&
            pascal_at(record, kHudsonSubjectAt, 72) == cut(file_name, 72);
  }
  dos::close_file(&file);
  return found;
}

bool jam_message_is(jam::Base* base, uint32_t number, std::string_view recipient,
                    std::string_view file_name) {
  jam::IndexRecord index;
  jam::MessageHeader header;
  std::string area;
  // A message whose header is whole is listed by readers (even when a
  // killed writer left its text short): written. One whose header is not is
  // taken back by the next writer.
  if (jam::read_index_record(base, number, &index) != jam::kOk ||
      jam::read_message_header(base, index, &header, &area) != jam::kOk)
    return false;
  std::vector<jam::Subfield> fields;
  if (jam::decode_subfields(area, &fields) != jam::DecodeResult::kOk) return false;
  bool to = false, subject = false;
  for (const jam::Subfield& f : fields) {
    if (f.lo_id == jam::kReceiverName) to = f.data == recipient;
    if (f.lo_id == jam::kSubject) subject = f.data == file_name;
  }
  return to && subject;
}

bool jam_since(const PathsRecord& paths, int64_t mark, std::string_view recipient,
               std::string_view file_name) {
  jam::Base base;
  if (jam::prepare_base(&base, paths.msgbase_path, 0) != jam::kOk) return false;
  bool found = false;
  if (jam::open_base(&base) == jam::kOk) {
    int64_t records = size_of(paths.msgbase_path + ".jdx") / 8;
    for (int64_t i = mark; i < records && !found; ++i)
      found = jam_message_is(&base, uint32_t(base.header.base_msg_num + i), recipient, file_name);
  }
  jam::release_base(&base);
  return found;
}

bool stored_since(const PathsRecord& paths, int64_t mark, std::string_view recipient,
                  std::string_view file_name) {
  int32_t highest = highest_message_number(paths.msgbase_path);
  std::string header(kStoredHeaderSize, '\0');
  for (int64_t n = mark + 1; n <= highest; ++n) {
    dos::File file;
    if (!dos::open_file(paths.msgbase_path + std::to_string(n) + ".MSG", dos::OpenMode::kReadFile,
                        dos::Share::kNoFlock, &file))
      continue;
    bool whole = dos::read_at(file, header.data(), header.size(), 0) == ssize_t(header.size());
    dos::close_file(&file);
    if (whole && c_text_at(header, kStoredToAt, kStoredToWidth) == cut(recipient, 35) &&
        c_text_at(header, kStoredSubjectAt, kStoredSubjectWidth) == cut(file_name, 71))
      return true;
  }
  return false;
}

}  // namespace

int64_t notice_mark(const PathsRecord& paths) {
  switch (paths.msgbase_type) {
    case 1: return size_of(paths.msgbase_path + "MSGHDR.BBS") / kHudsonHeaderSize;
    case 2: return size_of(paths.msgbase_path + ".jdx") / 8;
    case 3: return highest_message_number(paths.msgbase_path);
    default: return 0;
  }
}

bool notice_written_since(const PathsRecord& paths, int64_t mark,
                          std::string_view recipient, std::string_view file_name) {
  switch (paths.msgbase_type) {
    case 1: return hudson_since(paths, mark, recipient, file_name);
    case 2: return jam_since(paths, mark, recipient, file_name);
    case 3: return stored_since(paths, mark, recipient, file_name);
    default: return true;
  }
}
