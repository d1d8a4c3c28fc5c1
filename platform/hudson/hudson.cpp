// Hudson message base writer. Order of work, all under the lock on byte 407
// of MSGINFO.BBS (and, outside it, the lock of the journal):
//   1. open MSGINFO.BBS, lock, read the 406-byte counter record;
//   2. open the four other files (none is created) and have the caller make
//      the text;
//   3. note every byte the message writes, and where, in the journal
//      FREQHUD.JNL in the working directory;
//   4. write: text blocks, counters, MSGIDX record, MSGTOIDX record, header;
//   5. empty the journal.
// Nothing changes before step 4, and a short write in step 4 truncates the
// appended files back and restores the counters. A process killed during
// step 4 leaves the base with a part of the message: the journal still
// holds it, and the next message (or finish_begun_message) finishes it under
// the base's lock before anything else, so the five files agree again. The
// text goes first because blocks nobody points at yet harm no reader.
// Nothing here is synced to disk: the base's own writes are not either, so
// a crash of the machine is beyond what the journal could mend.
#include "platform/hudson/hudson.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/byte_order.h"
#include "platform/bytes/journal_fields.h"
#include "platform/dos/dos.h"
#include "platform/hudson/hudson_format.h"

namespace hudson {
namespace {

constexpr int kLockAttempts = 4;
constexpr int kLockRetryMs = 500;

// A Pascal string field: a length byte, then at most `size` characters.
void put_pascal(std::string* bytes, size_t offset, size_t size, std::string_view text) {
  size_t length = std::min(text.size(), size);
  (*bytes)[offset] = char(length);
  bytes->replace(offset + 1, length, text.substr(0, length));
}

// The Pascal string field of `width` characters at `at` of `record`.
std::string_view pascal_at(std::string_view record, size_t at, size_t width) {
  size_t length = std::min<size_t>(uint8_t(record[at]), width);
  return record.substr(at + 1, length);
}

// The open files of one message. The lock on MSGINFO.BBS is released before
// the files are closed, on every way out.
struct BaseFiles {
  dos::File info, index, to_index, text, header;
  bool locked = false;
  ~BaseFiles();
};

// The appended files, in the order their bytes are written (the journal's
// order). The counters are written between the text and the index record.
enum Appended { kText, kIndex, kToIndex, kHeader, kAppendedCount };
constexpr const char* kAppendedNames[kAppendedCount] = {"MSGTXT.BBS", "MSGIDX.BBS",
                                                        "MSGTOIDX.BBS", "MSGHDR.BBS"};

// Every byte of one message and where it goes.
using Writes = JournalEntry;

dos::File& appended_file(BaseFiles& files, int which) {
  dos::File* all[kAppendedCount] = {&files.text, &files.index, &files.to_index, &files.header};
  return *all[which];
}

bool lock_info(const dos::File& info) {
  for (int attempt = 1; attempt <= kLockAttempts; ++attempt) {
    if (dos::try_lock(info, kLockOffset, 1, dos::LockKind::kExclusive)) return true;
    if (attempt < kLockAttempts) dos::pause_ms(kLockRetryMs);
  }
  return false;
}

BaseFiles::~BaseFiles() {
  if (locked) dos::unlock(info, kLockOffset, 1);
  for (dos::File* f : {&header, &text, &to_index, &index, &info}) dos::close_file(f);
}

// The appended files are written at the sizes noted under the lock (the
// end of each, as nobody else writes while it is held); opened for reading
// too, to find what a killed writer left.
bool open_append(std::string_view base, const char* name, dos::File* file) {
  return dos::open_file(std::string(base) + name, dos::OpenMode::kReadWrite,
                        dos::Share::kDenyNone, file);
}

// 256-byte blocks of 255 text bytes each; an empty text gives none.
std::string text_blocks(const Text& prepared) {
  std::string blocks;
  size_t pieces = prepared.single_block
                      ? 1
                      : (prepared.text.size() + kBlockText - 1) / kBlockText;
  for (size_t i = 0; i < pieces; ++i) {
    std::string_view piece = std::string_view(prepared.text).substr(i * kBlockText, kBlockText);
    std::string block(kBlockSize, '\0');
    block[0] = char(piece.size());
    block.replace(1, piece.size(), piece);
    blocks += block;
  }
  return blocks;
}

std::string two_digits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

std::string header_record(const Message& message, uint16_t number, uint16_t start_block,
                          uint16_t block_count, const std::tm& posted) {
  std::string h(kHeaderSize, '\0');
  le::store_u16(h.data() + header_field::kNumber, number);
  le::store_u16(h.data() + header_field::kStartBlock, start_block);
  le::store_u16(h.data() + header_field::kBlockCount, block_count);
  h[header_field::kAttribute] = char(kPrivateLocal);
  h[header_field::kBoard] = char(uint8_t(message.board & 0xFF));
  put_pascal(&h, header_field::kTime, header_field::kTimeWidth,
             two_digits(posted.tm_hour) + ":" + two_digits(posted.tm_min));
  // The year's decimal text from its third character on: 1994 gives "94".
  std::string year = std::to_string(posted.tm_year + 1900);
  year = year.size() > 2 ? year.substr(2) : "";
  if (year.size() < 2) year.insert(0, 2 - year.size(), ' ');
  put_pascal(&h, header_field::kDate, header_field::kDateWidth,
             two_digits(posted.tm_mon + 1) + "-" + two_digits(posted.tm_mday) + "-" + year);
  put_pascal(&h, header_field::kTo, header_field::kToWidth, message.recipient);
  put_pascal(&h, header_field::kFrom, header_field::kFromWidth, message.sender);
  put_pascal(&h, header_field::kSubject, header_field::kSubjectWidth, message.subject);
  return h;  // reply links, times read, addresses, cost, net attributes: 0
}

const char* open_failure_text(Status status) {
  switch (status) {
    case Status::kIndexOpenFailed: return "\nUnable to open MSGIDX.BBS.";
    case Status::kToIndexOpenFailed: return "\nUnable to open MSGTOIDX.BBS.";
    case Status::kTextOpenFailed: return "\nUnable to open MSGTXT.BBS.";
    case Status::kHeaderOpenFailed: return "\nUnable to open MSGHDR.BBS.";
    default: return "";
  }
}

// Opens the four appended files, reporting the first that fails.
Status open_others(std::string_view base, BaseFiles* files, const Report& say) {
  struct {
    const char* name;
    dos::File* file;
    Status failure;
  } opens[] = {
      {"MSGIDX.BBS", &files->index, Status::kIndexOpenFailed},
      {"MSGTOIDX.BBS", &files->to_index, Status::kToIndexOpenFailed},
      {"MSGTXT.BBS", &files->text, Status::kTextOpenFailed},
      {"MSGHDR.BBS", &files->header, Status::kHeaderOpenFailed},
  };
  for (const auto& o : opens) {
    if (!open_append(base, o.name, o.file)) {
      say(open_failure_text(o.failure));
      return o.failure;
    }
  }
  return Status::kOk;
}

// Every byte of the prepared message and where it goes; the counters
// record `info` is already raised.
Status plan_writes(BaseFiles& files, std::string_view base, const Message& message,
                   const std::string& old_info, const std::string& info,
                   const std::string& blocks, const std::tm& posted, Writes* w,
                   const Report& say) {
  w->base = std::string(base);
  w->old_info = old_info;
  w->new_info = info;
  for (int i = 0; i < kAppendedCount; ++i) {
    w->at[i] = dos::file_size(appended_file(files, i));
    if (w->at[i] < 0) {
      say("\nUnable to read the size of the message base files.");
      return Status::kWriteFailed;
    }
  }
  // A text file that does not end on a block boundary is padded up to one,
  // so the blocks land where the header says and no earlier byte is lost.
  int64_t text_size = w->at[kText];
  uint32_t start_block = uint32_t((text_size + int64_t(kBlockSize) - 1) / int64_t(kBlockSize));
  size_t padding = size_t(int64_t(start_block) * int64_t(kBlockSize) - text_size);
  uint32_t block_count = uint32_t(blocks.size() / kBlockSize);
  uint16_t number = le::load_u16(info.data() + info_field::kHighest);
  if (start_block + block_count > kMaxBlocks || start_block >= kMaxBlocks) {
    say("\nThe Hudson message base is full (MSGTXT.BBS has no block numbers left); "
        "nothing written.");
    return Status::kBaseFull;
  }
  std::string index(kIndexSize, '\0');
  le::store_u16(index.data(), number);
  index[2] = char(uint8_t(message.board & 0xFF));
  std::string to_index(kToIndexSize, '\0');
  put_pascal(&to_index, 0, kToIndexSize - 1, message.recipient);
  w->bytes[kText] = std::string(padding, '\0') + blocks;
  w->bytes[kIndex] = index;
  w->bytes[kToIndex] = to_index;
  w->bytes[kHeader] =
      header_record(message, number, uint16_t(start_block), uint16_t(block_count), posted);
  return Status::kOk;
}

// Raises the counters in a copy of the record; false when a 16-bit counter
// is at its limit.
bool raise_counters(std::string* info, int board) {
  size_t board_offset = info_field::kBoardCounts + 2 * size_t(board - 1);
  for (size_t offset : {info_field::kHighest, info_field::kTotal, board_offset}) {
    if (le::load_u16(info->data() + offset) == 0xFFFF) return false;
  }
  for (size_t offset : {info_field::kHighest, info_field::kTotal, board_offset}) {
    le::store_u16(info->data() + offset, uint16_t(le::load_u16(info->data() + offset) + 1));
  }
  return true;
}


// ------------------------------------------------------------ the journal

constexpr const char* kJournalName = "FREQHUD.JNL";
constexpr char kJournalMagic[4] = {'F', 'Q', 'H', '1'};
constexpr size_t kJournalFrame = 4 + 4 + 8;  // magic, length, check
constexpr uint32_t kMaxJournalPayload = 1 << 24;

using journal_fields::check_of;
using journal_fields::put_text;

std::string encode_writes(const Writes& w) {
  std::string payload;
  put_text(&payload, w.base);
  put_text(&payload, w.old_info);
  put_text(&payload, w.new_info);
  for (int i = 0; i < kAppendedCount; ++i) {
    le::append_u64(&payload, uint64_t(w.at[i]));
    put_text(&payload, w.bytes[i]);
  }
  std::string frame(kJournalMagic, sizeof kJournalMagic);
  le::append_u32(&frame, uint32_t(payload.size()));
  frame += payload;
  le::append_u64(&frame, check_of(payload));
  return frame;
}

}  // namespace

std::string encode_journal(const JournalEntry& entry) { return encode_writes(entry); }

bool decode_journal(std::string_view bytes, JournalEntry* entry) {
  static_assert(kAppendedCount == 4);
  if (bytes.size() < kJournalFrame || std::memcmp(bytes.data(), kJournalMagic, 4) != 0)
    return false;
  uint32_t length = le::load_u32(bytes.data() + 4);
  if (length > kMaxJournalPayload || bytes.size() != kJournalFrame + length) return false;
  std::string_view payload = bytes.substr(8, length);
  if (le::load_u64(bytes.data() + 8 + length) != check_of(payload)) return false;
  journal_fields::Reader r{payload};
  entry->base = r.text();
  entry->old_info = r.text();
  entry->new_info = r.text();
  for (int i = 0; i < 4; ++i) {
    entry->at[i] = int64_t(r.u64());
    entry->bytes[i] = r.text();
  }
  return r.ok && r.rest.empty() && entry->old_info.size() == kInfoSize &&
         entry->new_info.size() == kInfoSize &&
         std::all_of(std::begin(entry->at), std::end(entry->at), [](int64_t at) {
           return at >= 0;
         });
}

namespace {

// The journal, held locked by one message at a time.
struct Journal {
  dos::File file;
  ~Journal() { dos::close_file(&file); }  // closing releases the lock
};

bool open_journal(Journal* journal, const Report& say) {
  if (!dos::open_file(kJournalName, dos::OpenMode::kReadWriteCreate, dos::Share::kNoFlock,
                      &journal->file) ||
      !dos::wait_lock(journal->file, 0, 1, dos::LockKind::kExclusive)) {
    say(std::string("\nUnable to open ") + kJournalName + " (" + std::strerror(errno) +
        "); nothing written.");
    return false;
  }
  return true;
}

bool note_writes(const Journal& journal, const Writes& writes, const Report& say) {
  std::string frame = encode_writes(writes);
  if (dos::write_at(journal.file, frame.data(), frame.size(), 0) == ssize_t(frame.size()) &&
      dos::truncate_file(journal.file, int64_t(frame.size())))
    return true;
  dos::truncate_file(journal.file, 0);
  say(std::string("\nUnable to write ") + kJournalName + "; nothing written.");
  return false;
}

void clear_journal(const Journal& journal) { dos::truncate_file(journal.file, 0); }

// How much of one planned write a file holds: the bytes at its place that
// match the plan (all of them, also when another writer appended after
// them), or -1 when the file holds something else there (another program
// wrote the base after a part of the plan).
int64_t part_written(const dos::File& file, int64_t at, const std::string& bytes) {
  int64_t size = dos::file_size(file);
  if (size < at) return -1;
  std::string there(size_t(std::min(size - at, int64_t(bytes.size()))), '\0');
  if (dos::read_at(file, there.data(), there.size(), at) != ssize_t(there.size()) ||
      bytes.compare(0, there.size(), there) != 0)
    return -1;
  return int64_t(there.size());
}

// Writes what is still missing of `writes`, in the order of a message:
// text, counters, index, to-index, header. `done` says how much of each
// appended file is there already. False when a write falls short.
bool complete_writes(BaseFiles& files, const Writes& writes, const int64_t* done,
                     bool info_done, const char** failed) {
  auto write_part = [&](int which) {
    const std::string& bytes = writes.bytes[which];
    int64_t from = done[which];
    *failed = kAppendedNames[which];
    return from == int64_t(bytes.size()) ||
           dos::write_at(appended_file(files, which), bytes.data() + from,
                         bytes.size() - size_t(from),
                         writes.at[which] + from) == ssize_t(bytes.size() - size_t(from));
  };
  if (!write_part(kText)) return false;
  *failed = "MSGINFO.BBS";
  if (!info_done && dos::write_at(files.info, writes.new_info.data(), kInfoSize, 0) !=
                        ssize_t(kInfoSize))
    return false;
  return write_part(kIndex) && write_part(kToIndex) && write_part(kHeader);
}

void undo(BaseFiles& files, const Writes& writes) {
  for (int i = 0; i < kAppendedCount; ++i) dos::truncate_file(appended_file(files, i), writes.at[i]);
  dos::write_at(files.info, writes.old_info.data(), writes.old_info.size(), 0);
}

// Writes the whole message (nothing of it is there yet); a short write is
// undone.
Status apply_writes(BaseFiles& files, const Writes& writes, const Report& say) {
  const int64_t none[kAppendedCount] = {};
  const char* failed = "";
  if (complete_writes(files, writes, none, false, &failed)) return Status::kOk;
  undo(files, writes);
  say(std::string("\nUnable to write ") + failed + "; the message base is unchanged.");
  return Status::kWriteFailed;
}

bool open_for_finishing(std::string_view base, BaseFiles* files) {
  for (int i = 0; i < kAppendedCount; ++i)
    if (!open_append(base, kAppendedNames[i], &appended_file(*files, i))) return false;
  return true;
}

// Finishes the message a killed process began, under the base's lock: each
// file holds its planned bytes, a first part of them or none, and what is
// missing is written. A base that holds anything else there was written by
// another program since: it is left as it is. False when the base's lock
// could not be had (the journal is kept for a later try).
bool finish_begun(const JournalEntry& writes, const Report& say) {
  BaseFiles files;
  if (!dos::open_file(writes.base + "MSGINFO.BBS", dos::OpenMode::kReadWrite,
                      dos::Share::kDenyNone, &files.info) ||
      !open_for_finishing(writes.base, &files)) {
    say("\nThe Hudson message base " + writes.base + " of a message begun by an earlier run "
        "cannot be opened; that message is given up.");
    return true;
  }
  if (!lock_info(files.info)) {
    say("\nUnable to lock MSGINFO.BBS to finish a message begun by an earlier run; "
        "nothing written.");
    return false;
  }
  files.locked = true;
  int64_t done[kAppendedCount];
  bool consistent = true, whole = true;
  for (int i = 0; i < kAppendedCount; ++i) {
    done[i] = part_written(appended_file(files, i), writes.at[i], writes.bytes[i]);
    consistent = consistent && done[i] >= 0;
    whole = whole && done[i] == int64_t(writes.bytes[i].size());
  }
  // Killed after its last write (the counters go before the index): done,
  // whatever others wrote after it.
  if (whole) return true;
  // A part is missing, so nobody could append after it and keep the file
  // agreeing with the plan: each file ends where its part ends.
  for (int i = 0; i < kAppendedCount && consistent; ++i)
    consistent = dos::file_size(appended_file(files, i)) == writes.at[i] + done[i];
  std::string info(kInfoSize, '\0');
  bool info_read = dos::read_at(files.info, info.data(), kInfoSize, 0) == ssize_t(kInfoSize);
  consistent = consistent && info_read && (info == writes.old_info || info == writes.new_info);
  if (!consistent) {
    say("\nThe Hudson message base " + writes.base + " was changed after a message was begun "
        "by an earlier run; it is left as it is.");
    return true;
  }
  const char* failed = "";
  if (!complete_writes(files, writes, done, info == writes.new_info, &failed)) {
    undo(files, writes);
    say(std::string("\nUnable to write ") + failed + " to finish a message begun by an "
        "earlier run; that message is taken back.");
  }
  return true;
}

// With the journal held: finishes what it holds. False when it holds a
// message that could not be finished yet.
bool settle_journal(const Journal& journal, const Report& say) {
  int64_t size = dos::file_size(journal.file);
  if (size <= 0) return true;
  std::string bytes(size_t(size), '\0');
  JournalEntry entry;
  // A torn entry: the process was killed while noting it, before its first
  // write to the base.
  if (dos::read_at(journal.file, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()) &&
      decode_journal(bytes, &entry) && !finish_begun(entry, say))
    return false;
  clear_journal(journal);
  return true;
}

}  // namespace

Status append_message(std::string_view base_directory, const Message& message,
                      const std::tm& post_time, TextSource& text, const Report& say) {
  if (message.board < 1 || message.board > kBoards) {
    say("\nInvalid Hudson board number " + std::to_string(message.board) +
        " (1 to 200); nothing written.");
    return Status::kBadBoard;
  }
  Journal journal;
  if (!open_journal(&journal, say)) return Status::kJournalFailed;
  if (!settle_journal(journal, say)) return Status::kLockRefused;
  BaseFiles files;
  if (!dos::open_file(std::string(base_directory) + "MSGINFO.BBS", dos::OpenMode::kReadWrite,
                      dos::Share::kDenyNone, &files.info)) {
    say("\nUnable to open MSGINFO.BBS.");
    return Status::kInfoOpenFailed;
  }
  if (!lock_info(files.info)) {
    say("\nUnable to lock MSGINFO.BBS: another program holds the message base; "
        "nothing written.");
    return Status::kLockRefused;
  }
  files.locked = true;
  std::string old_info(kInfoSize, '\0');
  if (dos::read_at(files.info, old_info.data(), kInfoSize, 0) != ssize_t(kInfoSize)) {
    say("\nMSGINFO.BBS is shorter than its 406-byte record: the message base is damaged; "
        "nothing written.");
    return Status::kInfoDamaged;
  }
  std::string info = old_info;
  if (!raise_counters(&info, message.board)) {
    say("\nThe Hudson message base is full (a message counter is at 65535); nothing written.");
    return Status::kBaseFull;
  }
  Status status = open_others(base_directory, &files, say);
  if (status != Status::kOk) return status;

  Writes writes;
  status = plan_writes(files, base_directory, message, old_info, info, text_blocks(text.make()),
                       post_time, &writes, say);
  if (status == Status::kOk) {
    status = note_writes(journal, writes, say) ? apply_writes(files, writes, say)
                                               : Status::kJournalFailed;
    clear_journal(journal);
  }
  // Still under the lock: the next writer finds the working names free.
  text.put_away();
  return status;
}

void finish_begun_message(const Report& say) {
  if (!dos::file_exists(kJournalName)) return;
  Journal journal;
  if (open_journal(&journal, say)) settle_journal(journal, say);
}

int64_t header_count(std::string_view base_directory) {
  dos::File file;
  if (!dos::open_file(std::string(base_directory) + "MSGHDR.BBS", dos::OpenMode::kRead,
                      dos::Share::kNoFlock, &file))
    return 0;
  int64_t size = dos::file_size(file);
  dos::close_file(&file);
  return size < 0 ? 0 : size / int64_t(kHeaderSize);
}

bool holds_message_since(std::string_view base_directory, int64_t first_header,
                         std::string_view recipient, std::string_view subject) {
  dos::File file;
  if (!dos::open_file(std::string(base_directory) + "MSGHDR.BBS", dos::OpenMode::kRead,
                      dos::Share::kNoFlock, &file))
    return false;
  const int64_t count = dos::file_size(file) / int64_t(kHeaderSize);
  std::string record(kHeaderSize, '\0');
  bool found = false;
  for (int64_t i = first_header; i < count && !found; ++i) {
    if (dos::read_at(file, record.data(), record.size(), i * int64_t(kHeaderSize)) !=
        ssize_t(record.size()))
      break;
    found = pascal_at(record, header_field::kTo, header_field::kToWidth) ==
                recipient.substr(0, header_field::kToWidth) &&
            pascal_at(record, header_field::kSubject, header_field::kSubjectWidth) ==
                subject.substr(0, header_field::kSubjectWidth);
  }
  dos::close_file(&file);
  return found;
}

}  // namespace hudson
