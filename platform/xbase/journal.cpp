// The table journal, NAME.JNL beside NAME.DBF:
//
//   0-3    "FQJ1"
//   4      state (JournalState)
//   8-11   read      (kPackMoving: next source record, 0-based)
//   12-15  write     (records kept so far / the final count)
//   16-19  count     (records in the file when the change began)
//   20-23  pending   (kPackMoving: records of the chunk at kChunkOffset
//                     still to be written at record index write - pending)
//   24-25  length of the tag text at 64
//   64...  tag text: "NAME\tEXPRESSION\tLENGTH\n" per tag of the
//          production index, so it can be rebuilt even when it was being
//          rewritten as the writer died
//   4096.. kPackMoving: the chunk of records being moved (redo copy)
//
// A missing or empty journal is the idle state. It is written only under
// the table's append lock; bytes 4 to 23 are rewritten alone (one write)
// for each step, after the data the step relies on has been written.
#include <cstring>

#include "platform/bytes/byte_order.h"

#include "platform/xbase/table_internal.h"

namespace xbase {
namespace {

constexpr char kMagic[4] = {'F', 'Q', 'J', '1'};
constexpr size_t kEntrySize = 64;

bool open_journal(Table* t, bool create) {
  if (t->journal.is_open()) return true;
  dos::OpenMode mode = t->engine->settings.read_only ? dos::OpenMode::kRead
                                                     : dos::OpenMode::kReadWrite;
  if (dos::open_file(t->journal_path, mode, dos::Share::kNoFlock, &t->journal))
    return true;
  if (!create || errno != ENOENT) return false;
  if (dos::open_file(t->journal_path, dos::OpenMode::kCreateNew,
                     dos::Share::kNoFlock, &t->journal))
    return true;
  return errno == EEXIST &&
         dos::open_file(t->journal_path, dos::OpenMode::kReadWrite,
                        dos::Share::kNoFlock, &t->journal);
}

void encode_progress(const JournalEntry& e, uint8_t* p) {
  p[0] = uint8_t(e.state);
  p[1] = p[2] = p[3] = 0;
  le::store_u32(p + 4, e.read);
  le::store_u32(p + 8, e.write);
  le::store_u32(p + 12, e.count);
  le::store_u32(p + 16, e.pending);
}

std::string encode_tags(const std::vector<CdxTagSpec>& tags) {
  std::string text;
  for (const CdxTagSpec& s : tags)
    text += s.name + "\t" + s.key_expression + "\t" + std::to_string(s.key_length) + "\n";
  return text;
}

std::vector<CdxTagSpec> decode_tags(std::string_view text) {
  std::vector<CdxTagSpec> tags;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    size_t a = line.find('\t');
    size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
    if (b == std::string_view::npos) break;
    CdxTagSpec s;
    s.name = std::string(line.substr(0, a));
    s.key_expression = std::string(line.substr(a + 1, b - a - 1));
    s.key_length = std::atoi(std::string(line.substr(b + 1)).c_str());
    tags.push_back(std::move(s));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return tags;
}

}  // namespace

int journal_read(Table* t, JournalEntry* e) {
  *e = JournalEntry{};
  if (!open_journal(t, false)) return kOk;  // no journal: nothing pending
  uint8_t head[kEntrySize] = {};
  ssize_t got = dos::read_at(t->journal, head, sizeof head, 0);
  if (got < ssize_t(kEntrySize) || memcmp(head, kMagic, 4) != 0) return kOk;
  e->state = JournalState(head[4]);
  e->read = le::load_u32(head + 8);
  e->write = le::load_u32(head + 12);
  e->count = le::load_u32(head + 16);
  e->pending = le::load_u32(head + 20);
  size_t text_length = le::load_u16(head + 24);
  std::string text(text_length, '\0');
  if (text_length > 0 &&
      dos::read_at(t->journal, text.data(), text_length, kEntrySize) == ssize_t(text_length))
    e->tags = decode_tags(text);
  if (uint8_t(e->state) > uint8_t(JournalState::kPackIndexing)) e->state = JournalState::kIndexStale;
  return kOk;
}

int journal_write(Table* t, const JournalEntry& e) {
  if (!open_journal(t, true))
    return raise_error(t->engine, kErrCreate, true, with_os_reason(t->journal_path, errno));
  std::string text = encode_tags(e.tags);
  if (text.size() > kJournalChunkOffset - kEntrySize) text.clear();
  std::string bytes(kEntrySize, '\0');
  memcpy(bytes.data(), kMagic, 4);
  encode_progress(e, reinterpret_cast<uint8_t*>(bytes.data()) + 4);
  le::store_u16(bytes.data() + 24, uint16_t(text.size()));
  bytes += text;
  // The tag text goes first and the state last, so a reader never takes a
  // new state with old tags.
  if (dos::write_at(t->journal, bytes.data() + kEntrySize, text.size(), kEntrySize) !=
          ssize_t(text.size()) ||
      dos::write_at(t->journal, bytes.data(), kEntrySize, 0) != ssize_t(kEntrySize))
    return raise_error(t->engine, kErrWrite, true, t->journal_path);
  return kOk;
}

int journal_progress(Table* t, const JournalEntry& e) {
  if (!open_journal(t, true))
    return raise_error(t->engine, kErrCreate, true, with_os_reason(t->journal_path, errno));
  uint8_t p[20];
  encode_progress(e, p);
  if (dos::write_at(t->journal, p, sizeof p, 4) != ssize_t(sizeof p))
    return raise_error(t->engine, kErrWrite, true, t->journal_path);
  return kOk;
}

int journal_write_chunk(Table* t, const std::string& bytes) {
  if (!open_journal(t, true))
    return raise_error(t->engine, kErrCreate, true, with_os_reason(t->journal_path, errno));
  if (dos::write_at(t->journal, bytes.data(), bytes.size(), kJournalChunkOffset) !=
      ssize_t(bytes.size()))
    return raise_error(t->engine, kErrWrite, true, t->journal_path);
  return kOk;
}

int journal_read_chunk(Table* t, size_t size, std::string* bytes) {
  bytes->resize(size);
  if (!open_journal(t, false) ||
      dos::read_at(t->journal, bytes->data(), size, kJournalChunkOffset) != ssize_t(size))
    return raise_error(t->engine, kErrDataFile, true, t->journal_path);
  return kOk;
}

}  // namespace xbase
