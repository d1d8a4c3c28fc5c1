/*
 * Appends messages to a JAM base and reads them back, keeping the open files, lock state,
 * last-read header and pending subfields in one Base shared by the operations. prepare_base comes
 * first, then open_base or create_base. An update runs from lock_base, which refreshes the header,
 * to unlock_base_write_header, which stores it. In between, the index record must be written
 * before write_message_header, which looks up its offset there, and write_raw continues behind
 * that header. truncate_to can cut the files back to sizes taken before the update.
 */
#include "platform/jam/jam.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "platform/bytes/byte_order.h"

namespace jam {
namespace {

// The order matches data_files in open_base, which pairs the two arrays by index. The .jhr is
// absent because its presence decides whether a base exists, so it is opened first and created
// last.
constexpr const char* kDataExtensions[] = {".jdt", ".jdx", ".jlr"};

Status fail(Base* base, Status status, int os_errno) {
  base->error = status;
  base->os_errno = os_errno;
  return status;
}

// Reads errno at the moment of the call, so nothing that could change it may run between the
// failing operation and this.
Status fail_errno(Base* base, Status status) { return fail(base, status, errno); }

Status succeed(Base* base) {
  base->error = kOk;
  base->os_errno = 0;
  return kOk;
}

std::string file_path(const Base& base, const char* extension) {
  return base.path + extension;
}

// Positioned write with errno cleared first, so that write_failure can tell
// a short count with a cause (EFBIG, EIO) from one without.
ssize_t checked_write(const dos::File& file, const void* bytes, size_t length,
                      int64_t offset) {
  errno = 0;
  return dos::write_at(file, bytes, length, offset);
}

// A short count without a cause means the disk is full.
Status write_failure(Base* base, ssize_t count) {
  return fail(base, kWriteFailed, count < 0 || errno != 0 ? errno : ENOSPC);
}

// Reads and checks the base header at offset 0 of the open .jhr file.
Status read_base_header(Base* base) {
  uint8_t bytes[kBaseHeaderSize];
  const ssize_t count = dos::read_at(base->jhr, bytes, sizeof bytes, 0);
  if (count < 0) return fail_errno(base, kReadFailed);
  BaseHeader header;
  switch (decode_base_header(bytes, size_t(count), &header)) {
    case DecodeResult::kOk: break;
    case DecodeResult::kTooShort: return fail(base, kHeaderShort, 0);
    default: return fail(base, kBadSignature, 0);
  }
  // Offsets in .jdx are counted from BaseMsgNum, so with 1 in place of 0 message 1 uses the record
  // at offset 0 rather than 8. The replaced value reaches the disk when unlock_base_write_header
  // next writes the header.
  if (header.base_msg_num == 0) header.base_msg_num = 1;
  base->header = header;
  return kOk;
}

void close_files(Base* base) {
  dos::close_file(&base->jhr);
  dos::close_file(&base->jdt);
  dos::close_file(&base->jdx);
  dos::close_file(&base->jlr);
}

Status require_open(Base* base) {
  return base->open ? kOk : fail(base, kNotOpen, 0);
}

Status require_lock(Base* base) {
  if (!base->open) return fail(base, kNotOpen, 0);
  return base->locked ? kOk : fail(base, kNotLocked, 0);
}

// Makes one data file of a new base when it is missing. An existing empty
// file is taken as it is (another creator may have made it a moment ago);
// one that holds data belongs to something else and is never truncated.
Status make_data_file(Base* base, const std::string& path) {
  // Two rounds cover a race with another creator: the file is missing at the open, appears before
  // the exclusive create, and the second round opens it and judges its size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    dos::File file;
    if (dos::open_file(path, dos::OpenMode::kReadWrite, dos::Share::kDenyNone, &file)) {
      const int64_t size = dos::file_size(file);
      dos::close_file(&file);
      if (size == 0) return kOk;
      // Data here is normal when another program finished creating the base
      // meanwhile: its .jhr is published before any message is written.
      if (dos::file_exists(file_path(*base, ".jhr"))) return fail(base, kBaseExists, EEXIST);
      return fail(base, size < 0 ? kSizeFailed : kStrayFiles, size < 0 ? errno : EEXIST);
    }
    if (errno != ENOENT) return fail_errno(base, kCreateFailed);
    if (dos::open_file(path, dos::OpenMode::kCreateNew, dos::Share::kDenyNone, &file)) {
      dos::close_file(&file);
      return kOk;
    }
    if (errno != EEXIST) return fail_errno(base, kCreateFailed);
  }
  return fail(base, kCreateFailed, EEXIST);
}

// Writes a fresh base header into a new file of its own name, so the .jhr
// can be published complete. `*temp_path` is the name used.
Status write_header_file(Base* base, const BaseHeader& header, std::string* temp_path) {
  uint8_t bytes[kBaseHeaderSize];
  encode_base_header(header, bytes);
  const std::string stem =
      base->path + ".jhr." + std::to_string(dos::process_number()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp_path = stem + std::to_string(attempt) + ".tmp";
    dos::File file;
    if (!dos::open_file(*temp_path, dos::OpenMode::kCreateNew, dos::Share::kNoFlock, &file)) {
      if (errno == EEXIST) continue;  // left by a process of the same number
      return fail_errno(base, kCreateFailed);
    }
    const ssize_t count = checked_write(file, bytes, sizeof bytes, 0);
    const bool ok = count == ssize_t(sizeof bytes) && dos::sync_file(file);
    // Taken before close_file and remove_file can change errno. When ok is false, a full count
    // means the sync failed and errno tells why; a short count is reported as a full disk.
    const int saved = count < 0 || count == ssize_t(sizeof bytes) ? errno : ENOSPC;
    dos::close_file(&file);
    if (ok) return kOk;
    dos::remove_file(*temp_path);
    return fail(base, kCreateFailed, saved);
  }
  return fail(base, kCreateFailed, EEXIST);
}

// Publishes the header file as NAME.jhr without ever replacing one. Where
// the file system has no hard links, the .jhr is made with an exclusive
// create and written in place (an opener may then, for a moment, find it
// shorter than its header and report it).
Status publish_header_file(Base* base, const std::string& temp_path,
                           const BaseHeader& header) {
  const std::string jhr_path = file_path(*base, ".jhr");
  if (dos::link_file(temp_path, jhr_path)) return kOk;
  if (errno == EEXIST) return fail(base, kBaseExists, EEXIST);
  // These codes mean that hard links cannot be used here, so the exclusive create below takes
  // over; any other error is reported as it is.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EXDEV)
    return fail_errno(base, kCreateFailed);
  dos::File file;
  if (!dos::open_file(jhr_path, dos::OpenMode::kCreateNew, dos::Share::kDenyNone, &file))
    return fail_errno(base, errno == EEXIST ? kBaseExists : kCreateFailed);
  uint8_t bytes[kBaseHeaderSize];
  encode_base_header(header, bytes);
  const ssize_t count = checked_write(file, bytes, sizeof bytes, 0);
  dos::close_file(&file);
  return count == ssize_t(sizeof bytes) ? kOk : write_failure(base, count);
}

}  // namespace

const char* status_name(Status status) {
  switch (status) {
    case kOk: return "ok";
    case kNoMemory: return "no memory for the work area";
    case kNoBase: return "no base";
    case kOpenFailed: return "a file of the base cannot be opened";
    case kHeaderShort: return "base header shorter than 1024 bytes";
    case kBadSignature: return "not a JAM header";
    case kReadFailed: return "read failed";
    case kWriteFailed: return "write failed";
    case kCreateFailed: return "a file of the base cannot be created";
    case kBaseExists: return "base created meanwhile by another program";
    case kStrayFiles: return "data files without a header file";
    case kSubfieldOverflow: return "subfields do not fit the work area";
    case kLockFailed: return "base locked by another program";
    case kNotLocked: return "base not locked";
    case kNotOpen: return "base not open";
    case kBadMessageNumber: return "message number out of range";
    case kIndexPastEnd: return "no index record for the message";
    case kHeaderPastEnd: return "message header past the end of the header file";
    case kTextPastEnd: return "message text past the end of the text file";
    case kBadSubfields: return "damaged subfields";
    case kBaseFull: return "base too large for 32-bit offsets";
    case kSizeFailed: return "file size unknown";
  }
  return "unknown";
}

Status prepare_base(Base* base, std::string_view path, size_t work_area_size) {
  *base = Base{};
  base->path = std::string(path);
  try {
    base->work_area.resize(work_area_size);
  } catch (const std::bad_alloc&) {
    return fail(base, kNoMemory, ENOMEM);
  }
  return succeed(base);
}

Status open_base(Base* base) {
  if (base->open) close_base(base);
  const auto mode = dos::OpenMode::kReadWrite;
  const auto share = dos::Share::kDenyNone;
  if (!dos::open_file(file_path(*base, ".jhr"), mode, share, &base->jhr))
    return fail_errno(base, errno == ENOENT ? kNoBase : kOpenFailed);
  dos::File* data_files[] = {&base->jdt, &base->jdx, &base->jlr};
  for (int i = 0; i < 3; ++i) {
    if (!dos::open_file(file_path(*base, kDataExtensions[i]), mode, share, data_files[i])) {
      const int saved = errno;
      close_files(base);
      return fail(base, kOpenFailed, saved);
    }
  }
  // Read without the lock, so another writer may change these values at any moment; lock_base
  // reads them again before an update.
  const Status status = read_base_header(base);
  if (status != kOk) {
    close_files(base);
    return status;
  }
  base->open = true;
  base->jhr_position = kBaseHeaderSize;
  return succeed(base);
}

Status create_base(Base* base) {
  if (base->open) close_base(base);
  if (dos::file_exists(file_path(*base, ".jhr"))) return fail(base, kBaseExists, EEXIST);
  // The data files come before the .jhr because the .jhr is what makes a base visible to
  // open_base. If creation stops here, the empty data files left behind are accepted by
  // make_data_file on the next try.
  for (const char* extension : kDataExtensions) {
    const Status status = make_data_file(base, file_path(*base, extension));
    if (status != kOk) return status;
  }
  BaseHeader header;
  header.date_created = current_time();
  std::string temp_path;
  Status status = write_header_file(base, header, &temp_path);
  if (status != kOk) return status;
  status = publish_header_file(base, temp_path, header);
  const int saved = base->os_errno;
  // The working name goes whether or not publishing succeeded; after a successful link the
  // contents live on under the .jhr name.
  dos::remove_file(temp_path);
  if (status != kOk) return fail(base, status, saved);
  return open_base(base);
}

Status add_subfield(Base* base, uint16_t lo_id, uint16_t hi_id,
                    std::string_view data, uint32_t* subfield_len) {
  const size_t room = base->work_area.size() - base->work_used;
  // Room for the 8-byte subfield header is tested before 8 is subtracted, as the unsigned
  // difference would otherwise wrap. With 300 bytes and 280 used, room is 20, so 12 bytes of data
  // fit exactly and 13 give kSubfieldOverflow.
  if (data.size() > UINT32_MAX || room < kSubfieldHeaderSize ||
      data.size() > room - kSubfieldHeaderSize)
    return fail(base, kSubfieldOverflow, E2BIG);
  uint8_t* out = base->work_area.data() + base->work_used;
  const uint32_t length = uint32_t(data.size());
  le::store_u16(out, lo_id);
  le::store_u16(out + 2, hi_id);
  le::store_u32(out + 4, length);
  std::copy(data.begin(), data.end(), out + kSubfieldHeaderSize);
  base->work_used += kSubfieldHeaderSize + data.size();
  *subfield_len += uint32_t(kSubfieldHeaderSize + data.size());
  return succeed(base);
}

std::string_view work_area(const Base& base) {
  return {reinterpret_cast<const char*>(base.work_area.data()), base.work_used};
}

void clear_work_area(Base* base) { base->work_used = 0; }

Status lock_base(Base* base) {
  if (require_open(base) != kOk) return base->error;
  // A second call under the lock leaves the header as it is, so changes the caller made to it in
  // memory are not overwritten by a fresh read.
  if (base->locked) return succeed(base);
  if (!dos::try_lock(base->jhr, 0, 1, dos::LockKind::kExclusive))
    return fail_errno(base, kLockFailed);
  base->locked = true;
  const Status status = read_base_header(base);
  if (status != kOk) {
    // Without a usable header no update may follow, so the byte is freed at once for other writers
    // instead of staying held until close_base.
    dos::unlock(base->jhr, 0, 1);
    base->locked = false;
    return status;
  }
  return succeed(base);
}

Status file_sizes(Base* base, FileSizes* sizes) {
  if (require_open(base) != kOk) return base->error;
  sizes->jhr = dos::file_size(base->jhr);
  sizes->jdt = dos::file_size(base->jdt);
  sizes->jdx = dos::file_size(base->jdx);
  if (sizes->jhr < 0 || sizes->jdt < 0 || sizes->jdx < 0) return fail_errno(base, kSizeFailed);
  return succeed(base);
}

Status read_index_record(Base* base, uint32_t number, IndexRecord* record) {
  if (require_open(base) != kOk) return base->error;
  if (number < base->header.base_msg_num) return fail(base, kBadMessageNumber, 0);
  // For BaseMsgNum 1, message 5 has its record at (5 - 1) * 8 = 32. The check above keeps the
  // unsigned subtraction from wrapping, and the 64-bit product cannot overflow.
  const int64_t offset = int64_t(number - base->header.base_msg_num) * int64_t(kIndexRecordSize);
  uint8_t bytes[kIndexRecordSize];
  const ssize_t count = dos::read_at(base->jdx, bytes, sizeof bytes, offset);
  if (count < 0) return fail_errno(base, kReadFailed);
  if (decode_index_record(bytes, size_t(count), record) != DecodeResult::kOk)
    return fail(base, kIndexPastEnd, 0);
  return succeed(base);
}

Status write_index_record(Base* base, uint32_t number, const IndexRecord& record) {
  if (require_lock(base) != kOk) return base->error;
  if (number < base->header.base_msg_num) return fail(base, kBadMessageNumber, 0);
  const int64_t offset = int64_t(number - base->header.base_msg_num) * int64_t(kIndexRecordSize);
  uint8_t bytes[kIndexRecordSize];
  encode_index_record(record, bytes);
  const ssize_t count = checked_write(base->jdx, bytes, sizeof bytes, offset);
  if (count != ssize_t(sizeof bytes)) return write_failure(base, count);
  return succeed(base);
}

Status write_message_header(Base* base, uint32_t number, MessageHeader* header) {
  if (require_lock(base) != kOk) return base->error;
  IndexRecord record;
  // The offset is taken from .jdx rather than from the caller, so header and index cannot disagree
  // about the place; when .jdx has no record for the number this ends in kIndexPastEnd.
  if (read_index_record(base, number, &record) != kOk) return base->error;
  header->revision = kRevision;
  header->msg_num = number;
  uint8_t bytes[kMessageHeaderSize];
  encode_message_header(*header, bytes);
  const ssize_t count = checked_write(base->jhr, bytes, sizeof bytes, record.hdr_offset);
  if (count != ssize_t(sizeof bytes)) return write_failure(base, count);
  // write_raw goes on from here, so the subfields land directly behind their header, where
  // read_message_header looks for them: a header at 1024 puts them at 1100.
  base->jhr_position = int64_t(record.hdr_offset) + int64_t(kMessageHeaderSize);
  return succeed(base);
}

Status write_raw(Base* base, const void* bytes, size_t length, size_t* written) {
  *written = 0;
  if (require_lock(base) != kOk) return base->error;
  const ssize_t count = checked_write(base->jhr, bytes, length, base->jhr_position);
  // A partial write still moves the position and is reported in the count, so both tell how far
  // the file was written even when the call fails.
  if (count > 0) {
    *written = size_t(count);
    base->jhr_position += count;
  }
  if (count != ssize_t(length)) return write_failure(base, count);
  return succeed(base);
}

Status write_text(Base* base, uint32_t txt_offset, std::string_view text) {
  if (require_lock(base) != kOk) return base->error;
  const ssize_t count = checked_write(base->jdt, text.data(), text.size(), txt_offset);
  if (count != ssize_t(text.size())) return write_failure(base, count);
  return succeed(base);
}

Status truncate_to(Base* base, const FileSizes& sizes) {
  if (require_lock(base) != kOk) return base->error;
  // The index is cut first, so that no index record of the undone message is left pointing at a
  // header already removed. A failure stops the sequence and leaves the later files uncut.
  // jhr_position is not moved back; write_message_header sets it again for the next message.
  if (!dos::truncate_file(base->jdx, sizes.jdx) || !dos::truncate_file(base->jdt, sizes.jdt) ||
      !dos::truncate_file(base->jhr, sizes.jhr))
    return fail_errno(base, kWriteFailed);
  return succeed(base);
}

Status unlock_base_write_header(Base* base) {
  if (require_lock(base) != kOk) return base->error;
  // If the write below fails, the raised value in memory does not last: the next lock_base
  // replaces the header with what the file holds.
  ++base->header.mod_counter;
  uint8_t bytes[kBaseHeaderSize];
  encode_base_header(base->header, bytes);
  const ssize_t count = checked_write(base->jhr, bytes, sizeof bytes, 0);
  // The lock is released even after a failed write, so other programs are not shut out; errno is
  // kept across the unlock because write_failure reads it below.
  const int saved = errno;
  dos::unlock(base->jhr, 0, 1);
  base->locked = false;
  if (count != ssize_t(sizeof bytes)) {
    errno = saved;
    return write_failure(base, count);
  }
  return succeed(base);
}

Status read_message_header(Base* base, const IndexRecord& record,
                           MessageHeader* header, std::string* subfield_area) {
  if (require_open(base) != kOk) return base->error;
  const int64_t size = dos::file_size(base->jhr);
  if (size < 0) return fail_errno(base, kSizeFailed);
  const int64_t start = record.hdr_offset;
  // 64-bit sums keep an offset near 4 GiB from wrapping. Offsets inside the 1024-byte base header
  // are refused, and the message header must fit whole: at 1024 the file needs at least 1100
  // bytes.
  if (start < int64_t(kBaseHeaderSize) || start + int64_t(kMessageHeaderSize) > size)
    return fail(base, kHeaderPastEnd, 0);
  uint8_t bytes[kMessageHeaderSize];
  const ssize_t count = dos::read_at(base->jhr, bytes, sizeof bytes, start);
  if (count < 0) return fail_errno(base, kReadFailed);
  switch (decode_message_header(bytes, size_t(count), header)) {
    case DecodeResult::kOk: break;
    case DecodeResult::kTooShort: return fail(base, kHeaderPastEnd, 0);
    default: return fail(base, kBadSignature, 0);
  }
  const int64_t area_start = start + int64_t(kMessageHeaderSize);
  // Checked before the resize, so a damaged length cannot ask for more memory than the file has
  // bytes.
  if (int64_t(header->subfield_len) > size - area_start) return fail(base, kHeaderPastEnd, 0);
  subfield_area->resize(header->subfield_len);
  const ssize_t got = dos::read_at(base->jhr, subfield_area->data(), subfield_area->size(),
                                   area_start);
  if (got < 0) return fail_errno(base, kReadFailed);
  if (size_t(got) != subfield_area->size()) return fail(base, kHeaderPastEnd, 0);
  // Decoded only to prove that the lengths add up; the list is dropped and the caller receives the
  // raw bytes, which decode_subfields can then split without failing.
  std::vector<Subfield> subfields;
  if (decode_subfields(*subfield_area, &subfields) != DecodeResult::kOk)
    return fail(base, kBadSubfields, 0);
  return succeed(base);
}

Status read_text(Base* base, const MessageHeader& header, std::string* text) {
  if (require_open(base) != kOk) return base->error;
  const int64_t size = dos::file_size(base->jdt);
  if (size < 0) return fail_errno(base, kSizeFailed);
  // Both fields are widened before adding, since their 32-bit sum could wrap and pass the test:
  // 0xFFFFFFFF + 2 would become 1.
  if (int64_t(header.txt_offset) + int64_t(header.txt_len) > size)
    return fail(base, kTextPastEnd, 0);
  text->resize(header.txt_len);
  const ssize_t got = dos::read_at(base->jdt, text->data(), text->size(), header.txt_offset);
  if (got < 0) return fail_errno(base, kReadFailed);
  if (size_t(got) != text->size()) return fail(base, kTextPastEnd, 0);
  return succeed(base);
}

// Keeps the path, last header and work area, so open_base can use the same Base again. The lock is
// released without writing the header back, so changes made to it only in memory are not stored.
void close_base(Base* base) {
  if (base->locked) dos::unlock(base->jhr, 0, 1);
  base->locked = false;
  close_files(base);
  base->open = false;
}

// Afterwards the work area has size 0, and add_subfield reports kSubfieldOverflow until
// prepare_base is called again.
void release_base(Base* base) {
  close_base(base);
  base->work_area.clear();
  base->work_area.shrink_to_fit();
  base->work_used = 0;
}

int64_t index_record_count(std::string_view path) {
  dos::File file;
  if (!dos::open_file(std::string(path) + ".jdx", dos::OpenMode::kRead, dos::Share::kNoFlock,
                      &file))
    return 0;
  const int64_t size = dos::file_size(file);
  dos::close_file(&file);
  // The division drops a record that is only partly there: 20 bytes count as 2.
  return size < 0 ? 0 : size / int64_t(kIndexRecordSize);
}

uint32_t current_time() { return local_seconds(dos::local_now()); }

}  // namespace jam
