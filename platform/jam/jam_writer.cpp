#include "platform/jam/jam_writer.h"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/dos/dos.h"

namespace jam {
namespace {

constexpr int kLockAttempts = 10;
constexpr int kLockRetryMs = 1000;

// The caller's own context, released on every way out.
class BaseGuard {
 public:
  explicit BaseGuard(Base* base) : base_(base) {}
  ~BaseGuard() { release_base(base_); }
  BaseGuard(const BaseGuard&) = delete;
  BaseGuard& operator=(const BaseGuard&) = delete;

 private:
  Base* base_;
};

// Opens the base, creating it only when no header file exists. A base that
// exists but cannot be opened is left as it is: creating it again would
// throw away its messages. When another program creates the base at the
// same moment, its base is the one opened.
Status open_or_create(Base* base) {
  Status status = open_base(base);
  if (status != kNoBase) return status;
  status = create_base(base);
  if (status != kBaseExists) return status;
  return open_base(base);
}

Status lock_with_retries(Base* base) {
  Status status = kLockFailed;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    status = lock_base(base);
    if (status != kLockFailed) return status;
    dos::pause_ms(kLockRetryMs);
  }
  return status;
}

bool add_subfields(Base* base, const NewMessage& message, uint32_t* subfield_len) {
  const std::pair<uint16_t, std::string_view> fields[] = {
      {kSubject, message.subject},
      {kSenderName, message.sender},
      {kReceiverName, message.recipient},
      {kProgramId, message.program_id},
      {kMessageId, message.message_id},
  };
  for (const auto& [id, data] : fields)
    if (add_subfield(base, id, 0, data, subfield_len) != kOk) return false;
  return true;
}

// Under the lock: index records at the end of .jdx whose header is not
// whole (a writer killed inside its message, after its index record) are
// taken back, with the header bytes written behind them, so that the next
// message does not take their place and show twice. No writer is inside a
// message while the lock is held, so such records are nobody's.
Status drop_unfinished_messages(Base* base) {
  FileSizes sizes;
  if (file_sizes(base, &sizes) != kOk) return base->error;
  FileSizes keep = sizes;
  while (keep.jdx >= int64_t(kIndexRecordSize)) {
    uint32_t number = uint32_t(uint64_t(base->header.base_msg_num) +
                               uint64_t(keep.jdx) / kIndexRecordSize - 1);
    IndexRecord index;
    MessageHeader header;
    std::string area;
    if (read_index_record(base, number, &index) != kOk) break;
    if (read_message_header(base, index, &header, &area) == kOk) break;
    keep.jdx -= int64_t(kIndexRecordSize);
    if (int64_t(index.hdr_offset) >= int64_t(kBaseHeaderSize) && index.hdr_offset < keep.jhr)
      keep.jhr = index.hdr_offset;
  }
  base->error = kOk;
  if (keep.jdx == sizes.jdx) return kOk;
  return truncate_to(base, keep);
}

// Steps done under the lock: index record, header, subfields, text, base
// header. Offsets that would not fit the format's 32-bit fields refuse the
// message before anything is written.
Status append_locked(Base* base, MessageHeader* header, IndexRecord* index,
                     std::string_view text, FileSizes* before) {
  if (drop_unfinished_messages(base) != kOk) return base->error;
  if (file_sizes(base, before) != kOk) return base->error;
  const uint64_t number =
      uint64_t(base->header.base_msg_num) + uint64_t(before->jdx) / kIndexRecordSize;
  const uint64_t header_end =
      uint64_t(before->jhr) + kMessageHeaderSize + header->subfield_len;
  if (number > UINT32_MAX) {
    base->error = kBadMessageNumber;
    base->os_errno = EOVERFLOW;
    return base->error;
  }
  if (header_end > UINT32_MAX || uint64_t(before->jdt) + text.size() > UINT32_MAX) {
    base->error = kBaseFull;
    base->os_errno = EFBIG;
    return base->error;
  }
  index->hdr_offset = uint32_t(before->jhr);
  if (write_index_record(base, uint32_t(number), *index) != kOk) return base->error;
  header->txt_offset = uint32_t(before->jdt);
  if (write_message_header(base, uint32_t(number), header) != kOk) return base->error;
  const std::string_view subfields = work_area(*base);
  size_t written = 0;
  if (write_raw(base, subfields.data(), subfields.size(), &written) != kOk)
    return base->error;
  if (written != header->subfield_len) return base->error = kWriteFailed;
  if (write_text(base, header->txt_offset, text) != kOk) return base->error;
  ++base->header.active_msgs;
  return unlock_base_write_header(base);
}

AppendResult failed(const Base& base, bool at_open = false) {
  return AppendResult{false, base.error, base.os_errno, at_open};
}

}  // namespace

AppendResult append_message(const NewMessage& message) {
  Base base;
  if (prepare_base(&base, message.base_path, kWorkAreaSize) != kOk) return failed(base);
  BaseGuard guard(&base);
  if (open_or_create(&base) != kOk) return failed(base, true);

  MessageHeader header;
  header.date_written = local_seconds(message.written);
  IndexRecord index;
  uint32_t subfield_len = 0;
  if (!add_subfields(&base, message, &subfield_len)) return failed(base);
  index.user_crc = name_crc(message.recipient);
  header.msg_id_crc = crc32(message.message_id.data(), message.message_id.size());
  header.subfield_len = subfield_len;
  header.txt_len = uint32_t(message.text.size());
  header.attribute = message.attribute;

  if (lock_with_retries(&base) != kOk) return failed(base);
  FileSizes before;
  if (append_locked(&base, &header, &index, message.text, &before) != kOk) {
    const AppendResult result = failed(base);
    // Take back what was written of this message, so no index record is
    // left pointing at a missing header; the lock is still held here
    // unless the base header itself could not be written.
    if (base.locked && before.jhr >= int64_t(kBaseHeaderSize)) truncate_to(&base, before);
    return result;
  }
  return AppendResult{true, kOk, 0, false};
}

}  // namespace jam
