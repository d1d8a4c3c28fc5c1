#include "import/notify_jam.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/jam/jam.h"

namespace {

constexpr int kLockAttempts = 10;
constexpr int kLockRetryMs = 1000;
constexpr int kFailureWaitMs = 1500;
constexpr std::string_view kSender = "FREQ MOXEL";
constexpr uint32_t kNoticeAttribute = jam::kAttributeLocal | jam::kAttributePrivate;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The caller's own context, released on every way out.
class BaseGuard {
 public:
  explicit BaseGuard(jam::Base* base) : base_(base) {}
  ~BaseGuard() { jam::release_base(base_); }
  BaseGuard(const BaseGuard&) = delete;
  BaseGuard& operator=(const BaseGuard&) = delete;

 private:
  jam::Base* base_;
};

// Opens the base, creating it only when no header file exists. A base that
// exists but cannot be opened is left as it is: creating it again would
// throw away its messages. When another program creates the base at the
// same moment, its base is the one opened.
jam::Status open_or_create(jam::Base* base) {
  jam::Status status = jam::open_base(base);
  if (status != jam::kNoBase) return status;
  status = jam::create_base(base);
  if (status != jam::kBaseExists) return status;
  return jam::open_base(base);
}

jam::Status lock_with_retries(jam::Base* base) {
  jam::Status status = jam::kLockFailed;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    status = jam::lock_base(base);
    if (status != jam::kLockFailed) return status;
    dos::pause_ms(kLockRetryMs);
  }
  return status;
}

bool add_subfields(jam::Base* base, const JamMessage& message,
                   const std::string& program_id, const std::string& message_id,
                   uint32_t* subfield_len) {
  const std::pair<uint16_t, std::string_view> fields[] = {
      {jam::kSubject, message.subject},
      {jam::kSenderName, message.sender},
      {jam::kReceiverName, message.recipient},
      {jam::kProgramId, program_id},
      {jam::kMessageId, message_id},
  };
  for (const auto& [id, data] : fields)
    if (jam::add_subfield(base, id, 0, data, subfield_len) != jam::kOk) return false;
  return true;
}

// Under the lock: index records at the end of .jdx whose header is not
// whole (a writer killed inside its message, after its index record) are
// taken back, with the header bytes written behind them, so that the next
// message does not take their place and show twice. No writer is inside a
// message while the lock is held, so such records are nobody's.
jam::Status drop_unfinished_messages(jam::Base* base) {
  jam::FileSizes sizes;
  if (jam::file_sizes(base, &sizes) != jam::kOk) return base->error;
  jam::FileSizes keep = sizes;
  while (keep.jdx >= int64_t(jam::kIndexRecordSize)) {
    uint32_t number = uint32_t(uint64_t(base->header.base_msg_num) +
                               uint64_t(keep.jdx) / jam::kIndexRecordSize - 1);
    jam::IndexRecord index;
    jam::MessageHeader header;
    std::string area;
    if (jam::read_index_record(base, number, &index) != jam::kOk) break;
    if (jam::read_message_header(base, index, &header, &area) == jam::kOk) break;
    keep.jdx -= int64_t(jam::kIndexRecordSize);
    if (int64_t(index.hdr_offset) >= int64_t(jam::kBaseHeaderSize) && index.hdr_offset < keep.jhr)
      keep.jhr = index.hdr_offset;
  }
  base->error = jam::kOk;
  if (keep.jdx == sizes.jdx) return jam::kOk;
  return jam::truncate_to(base, keep);
}

// Steps done under the lock: index record, header, subfields, text, base
// header. Offsets that would not fit the format's 32-bit fields refuse the
// message before anything is written.
jam::Status append_locked(jam::Base* base, jam::MessageHeader* header,
                          jam::IndexRecord* index, std::string_view text,
                          jam::FileSizes* before) {
  if (drop_unfinished_messages(base) != jam::kOk) return base->error;
  if (jam::file_sizes(base, before) != jam::kOk) return base->error;
  const uint64_t number =
      uint64_t(base->header.base_msg_num) + uint64_t(before->jdx) / jam::kIndexRecordSize;
  const uint64_t header_end =
      uint64_t(before->jhr) + jam::kMessageHeaderSize + header->subfield_len;
  if (number > UINT32_MAX) {
    base->error = jam::kBadMessageNumber;
    base->os_errno = EOVERFLOW;
    return base->error;
  }
  if (header_end > UINT32_MAX || uint64_t(before->jdt) + text.size() > UINT32_MAX) {
    base->error = jam::kBaseFull;
    base->os_errno = EFBIG;
    return base->error;
  }
  index->hdr_offset = uint32_t(before->jhr);
  if (jam::write_index_record(base, uint32_t(number), *index) != jam::kOk) return base->error;
  header->txt_offset = uint32_t(before->jdt);
  if (jam::write_message_header(base, uint32_t(number), header) != jam::kOk) return base->error;
  const std::string_view subfields = jam::work_area(*base);
  size_t written = 0;
  if (jam::write_raw(base, subfields.data(), subfields.size(), &written) != jam::kOk)
    return base->error;
  if (written != header->subfield_len) return base->error = jam::kWriteFailed;
  if (jam::write_text(base, header->txt_offset, text) != jam::kOk) return base->error;
  ++base->header.active_msgs;
  return jam::unlock_base_write_header(base);
}

}  // namespace

const std::string_view kJamNoticeText =
    "The file mentioned above on the subject line has\n"
    "arrived on this system and is ready to download\n"
    "at your convience.\n"
    "\n"
    "...msg generated by FREQ MOXEL v1.00\n";

JamStamp current_jam_stamp() {
  JamStamp stamp;
  stamp.local = dos::local_now();
  stamp.process_number = dos::process_number();
  return stamp;
}

std::string jam_program_identifier(uint16_t process_number) {
  char text[16];
  std::snprintf(text, sizeof text, "%s %0X", "TEST", unsigned(process_number));
  return text;
}

std::string base15_text(unsigned value) {
  std::string digits;
  do {
    digits.push_back("0123456789abcde"[value % 15]);
    value /= 15;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string jam_message_identifier(const std::tm& local, uint16_t process_number) {
  const int month = std::clamp(local.tm_mon, 0, 11);
  const int year = ((local.tm_year % 100) + 100) % 100;
  char text[64];
  std::snprintf(text, sizeof text, "%02d %s, %02d %02d:%02d:%02d ", local.tm_mday,
                kMonths[month], year, local.tm_hour, local.tm_min, local.tm_sec);
  return text + base15_text(process_number);
}

bool write_jam_message(const JamMessage& message, const JamStamp& stamp,
                       int* error_number) {
  *error_number = 0;
  jam::Base base;
  if (jam::prepare_base(&base, message.base_path, jam::kWorkAreaSize) != jam::kOk) {
    *error_number = base.os_errno;
    return false;
  }
  BaseGuard guard(&base);
  if (open_or_create(&base) != jam::kOk) {
    std::printf("\nUnable to create messagebase: %.*s, code: %d, errno: %d\n",
                int(message.base_path.size()), message.base_path.data(), int(base.error),
                base.os_errno);
    std::fflush(stdout);
    dos::pause_ms(kFailureWaitMs);
    *error_number = base.os_errno;
    return false;
  }

  jam::MessageHeader header;
  header.date_written = jam::local_seconds(stamp.local);
  jam::IndexRecord index;
  const std::string program_id = jam_program_identifier(stamp.process_number);
  const std::string message_id = jam_message_identifier(stamp.local, stamp.process_number);
  uint32_t subfield_len = 0;
  if (!add_subfields(&base, message, program_id, message_id, &subfield_len)) {
    *error_number = base.os_errno;
    return false;
  }
  index.user_crc = jam::name_crc(message.recipient);
  header.msg_id_crc = jam::crc32(message_id.data(), message_id.size());
  header.subfield_len = subfield_len;

  std::string text(message.text);
  std::replace(text.begin(), text.end(), '\n', '\r');
  header.txt_len = uint32_t(text.size());
  header.attribute = message.attribute;

  if (lock_with_retries(&base) != jam::kOk) {
    *error_number = base.os_errno;
    return false;
  }
  jam::FileSizes before;
  if (append_locked(&base, &header, &index, text, &before) != jam::kOk) {
    *error_number = base.os_errno;
    // Take back what was written of this message, so no index record is
    // left pointing at a missing header; the lock is still held here
    // unless the base header itself could not be written.
    if (base.locked && before.jhr >= int64_t(jam::kBaseHeaderSize))
      jam::truncate_to(&base, before);
    return false;
  }
  return true;
}

void notify_jam(std::string_view base_path, std::string_view recipient,
                std::string_view subject, const JamStamp& stamp) {
  JamMessage message;
  message.base_path = base_path;
  message.sender = kSender;
  message.recipient = recipient;
  message.subject = subject;
  message.text = kJamNoticeText;
  message.attribute = kNoticeAttribute;
  int error_number = 0;
  if (write_jam_message(message, stamp, &error_number)) return;
  std::printf("\nWrite to jam failed errno = %d\n", error_number);
  std::fflush(stdout);
  dos::pause_ms(kFailureWaitMs);
}

void notify_jam(std::string_view base_path, std::string_view recipient,
                std::string_view subject) {
  notify_jam(base_path, recipient, subject, current_jam_stamp());
}
