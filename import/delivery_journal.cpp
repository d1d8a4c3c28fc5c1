#include "import/delivery_journal.h"

#include <cerrno>
#include <cstring>

#include "platform/bytes/byte_order.h"
#include "platform/bytes/journal_fields.h"

namespace {

constexpr const char* kJournalName = "FREQIMP.JNL";
// A frame of one entry, as earlier versions wrote them, and a frame of the
// entries of one delivery, read whole or not at all.
constexpr char kMagic[4] = {'F', 'Q', 'J', '1'};
constexpr char kGroupMagic[4] = {'F', 'Q', 'J', '2'};
constexpr size_t kFrame = 4 + 4;   // magic, payload length
constexpr size_t kCheckSize = 8;   // after the payload
// Room for the entries of one file requested by some hundred thousand
// callers; a longer frame is damage.
constexpr uint32_t kMaxPayload = 1 << 26;

using journal_fields::check_of;
using journal_fields::put_text;
using Reader = journal_fields::Reader;

std::string entry_payload(const DeliveryEntry& e) {
  std::string payload;
  le::append_u64(&payload, uint64_t(e.recno));
  le::append_u64(&payload, e.carried ? 1 : 0);
  for (const std::string* text : {&e.record, &e.name, &e.description, &e.caller, &e.source, &e.copy})
    put_text(&payload, *text);
  le::append_u64(&payload, e.source_identity.device);
  le::append_u64(&payload, e.source_identity.inode);
  le::append_u64(&payload, uint64_t(e.source_identity.size));
  le::append_u64(&payload, uint64_t(e.source_identity.mtime_ns));
  le::append_u64(&payload, uint64_t(e.listing_size));
  le::append_u64(&payload, uint64_t(e.notice_mark));
  return payload;
}

// One frame holding every entry of `group`: a torn frame loses them all.
std::string encode_group(const std::vector<DeliveryEntry>& group) {
  std::string payload;
  le::append_u64(&payload, group.size());
  for (const DeliveryEntry& e : group) put_text(&payload, entry_payload(e));
  std::string frame(kGroupMagic, sizeof kGroupMagic);
  le::append_u32(&frame, uint32_t(payload.size()));
  frame += payload;
  le::append_u64(&frame, check_of(payload));
  return frame;
}

bool decode(std::string_view payload, DeliveryEntry* e) {
  Reader r{payload};
  e->recno = int32_t(r.u64());
  e->carried = r.u64() != 0;
  for (std::string* text : {&e->record, &e->name, &e->description, &e->caller, &e->source, &e->copy})
    *text = r.text();
  e->source_identity.device = r.u64();
  e->source_identity.inode = r.u64();
  e->source_identity.size = int64_t(r.u64());
  e->source_identity.mtime_ns = int64_t(r.u64());
  e->listing_size = int64_t(r.u64());
  e->notice_mark = int64_t(r.u64());
  return r.ok && r.rest.empty();
}

bool decode_group(std::string_view payload, std::vector<DeliveryEntry>* group) {
  Reader r{payload};
  uint64_t count = r.u64();
  if (!r.ok || count > payload.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    std::string one = r.text();
    DeliveryEntry e;
    if (!r.ok || !decode(one, &e)) return false;
    group->push_back(std::move(e));
  }
  return r.rest.empty();
}

}  // namespace

namespace {

// The whole entries at the start of the journal, and the length they take.
std::vector<DeliveryEntry> whole_entries(const DeliveryJournal& journal, int64_t* length) {
  std::vector<DeliveryEntry> entries;
  *length = 0;
  int64_t size = dos::file_size(journal.file);
  if (size <= 0) return entries;
  std::string bytes(size_t(size), '\0');
  if (dos::read_at(journal.file, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
    *length = -1;
    return entries;
  }
  std::string_view rest(bytes);
  while (rest.size() >= kFrame) {
    bool single = std::memcmp(rest.data(), kMagic, 4) == 0;
    if (!single && std::memcmp(rest.data(), kGroupMagic, 4) != 0) break;
    uint32_t payload_length = le::load_u32(rest.data() + 4);
    if (payload_length > kMaxPayload || rest.size() < kFrame + payload_length + kCheckSize) break;
    std::string_view payload = rest.substr(kFrame, payload_length);
    Reader check{rest.substr(kFrame + payload_length, kCheckSize)};
    if (check.u64() != check_of(payload)) break;
    std::vector<DeliveryEntry> group;
    if (single) {
      DeliveryEntry entry;
      if (!decode(payload, &entry)) break;
      group.push_back(std::move(entry));
    } else if (!decode_group(payload, &group)) {
      break;
    }
    for (DeliveryEntry& entry : group) entries.push_back(std::move(entry));
    rest.remove_prefix(kFrame + payload_length + kCheckSize);
  }
  *length = size - int64_t(rest.size());
  return entries;
}

}  // namespace

bool open_delivery_journal(DeliveryJournal* journal) {
  if (!dos::open_file(kJournalName, dos::OpenMode::kReadWriteCreate, dos::Share::kNoFlock,
                      &journal->file))
    return false;
  if (!dos::wait_lock(journal->file, 0, 1, dos::LockKind::kExclusive)) return false;
  // What follows the whole entries is an entry a killed run began to write:
  // it goes, or the entries this run appends after it could not be read.
  int64_t length = 0;
  whole_entries(*journal, &length);
  if (length < 0) return false;
  return length == dos::file_size(journal->file) ||
         (dos::truncate_file(journal->file, length) && dos::sync_file(journal->file));
}

std::vector<DeliveryEntry> read_delivery_entries(const DeliveryJournal& journal) {
  int64_t length = 0;
  return whole_entries(journal, &length);
}

bool append_delivery_entry(const DeliveryJournal& journal, const DeliveryEntry& entry) {
  return append_delivery_entries(journal, {entry});
}

bool append_delivery_entries(const DeliveryJournal& journal,
                             const std::vector<DeliveryEntry>& entries) {
  std::string frame = encode_group(entries);
  if (frame.size() - kFrame - kCheckSize > kMaxPayload) {
    errno = EFBIG;
    return false;
  }
  int64_t size = dos::file_size(journal.file);
  if (size < 0) return false;
  if (dos::write_at(journal.file, frame.data(), frame.size(), size) == ssize_t(frame.size()) &&
      dos::sync_file(journal.file))
    return true;
  // A part of the entry (a full disk) is cut off again, so that the next
  // entry still follows the whole ones.
  dos::truncate_file(journal.file, size);
  return false;
}

bool finish_delivery_journal(const DeliveryJournal& journal,
                             const std::vector<DeliveryEntry>& pending) {
  if (pending.empty())
    return dos::truncate_file(journal.file, 0) && dos::sync_file(journal.file);
  for (DeliveryEntry entry : pending) {
    entry.carried = true;
    if (!append_delivery_entry(journal, entry)) return false;
  }
  return true;
}

void close_delivery_journal(DeliveryJournal* journal) { dos::close_file(&journal->file); }
