#include "common/bso_spool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/bytes/crc32.h"
#include "platform/dos/dos.h"

namespace {

// Longest line read: a name of 255 bytes and an outbound text of 4096,
// with the other fields, fit well within.
constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxOutbound = 4096;

std::string closed_line(std::string body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", unsigned(bso_spool_line_crc(body)));
  return body + crc;
}

// ------------------------------------------------------------ reading

// Splits off the text up to the next blank.
bool take_field(std::string_view* rest, std::string_view* field) {
  size_t blank = rest->find(' ');
  if (blank == 0 || rest->empty()) return false;
  *field = rest->substr(0, blank);
  rest->remove_prefix(blank == std::string_view::npos ? rest->size() : blank + 1);
  return true;
}

template <typename Number>
bool take_number(std::string_view* rest, Number* value) {
  std::string_view field;
  if (!take_field(rest, &field)) return false;
  // Digits only, one spelling per number: no sign, no leading zero.
  if (field[0] < '0' || field[0] > '9' || (field.size() > 1 && field[0] == '0')) return false;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
  return error == std::errc() && end == field.data() + field.size();
}

bool take_identity(std::string_view* rest, dos::FileIdentity* identity) {
  return take_number(rest, &identity->device) && take_number(rest, &identity->inode) &&
         take_number(rest, &identity->size) && take_number(rest, &identity->mtime_ns);
}

bool printable_text(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool is_spool_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  }
  return true;
}

bool parse_request(std::string_view rest, SpoolRequest* request) {
  std::string_view id, address, hold, name;
  if (!take_field(&rest, &id) || !is_spool_id(id) ||
      !take_number(&rest, &request->deferred_at) || !take_number(&rest, &request->own_zone) ||
      request->own_zone == 0 || request->own_zone > 4095 || !take_field(&rest, &address) ||
      !parse_bso_address(address, 0, &request->address) ||
      bso_address_text(request->address) != address || !take_field(&rest, &hold) ||
      (hold != "Y" && hold != "N") || !take_field(&rest, &name) || !is_bso_request_name(name) ||
      rest.empty() || rest.size() > kMaxOutbound || !printable_text(rest)) {
    return false;
  }
  request->id = std::string(id);
  request->hold = hold == "Y";
  request->file_name = std::string(name);
  request->outbound = std::string(rest);
  return true;
}

bool parse_writing(std::string_view rest, int64_t* offset, BsoLockedNode* locked) {
  int exists = 0;
  if (!take_number(&rest, offset) || !take_identity(&rest, &locked->lock) ||
      !take_number(&rest, &exists) || exists > 1) {
    return false;
  }
  locked->request_exists = exists == 1;
  locked->request = dos::FileIdentity();
  if (locked->request_exists && !take_identity(&rest, &locked->request)) return false;
  return rest.empty();
}

// One whole line without its LF, its CRC checked. The kinds refer back to
// R lines by offset; a reference to anything else is damage.
bool parse_line(std::string_view line, int64_t offset, std::map<int64_t, size_t>* by_offset,
                SpoolImage* image) {
  size_t last_blank = line.rfind(' ');
  if (last_blank == std::string_view::npos || line.size() - last_blank != 9) return false;
  std::string_view body = line.substr(0, last_blank);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", unsigned(bso_spool_line_crc(body)));
  if (line.substr(last_blank + 1) != crc || body.size() < 3 || body[1] != ' ') return false;
  std::string_view rest = body.substr(2);
  if (body[0] == 'R') {
    SpoolEntry entry;
    entry.offset = offset;
    if (!parse_request(rest, &entry.request)) return false;
    (*by_offset)[offset] = image->entries.size();
    image->entries.push_back(std::move(entry));
    return true;
  }
  int64_t target = 0;
  BsoLockedNode locked;
  if (body[0] == 'W') {
    if (!parse_writing(rest, &target, &locked)) return false;
  } else if ((body[0] != 'D' && body[0] != 'K') || !take_number(&rest, &target) ||
             !rest.empty()) {
    return false;
  }
  auto found = by_offset->find(target);
  if (found == by_offset->end()) return false;
  SpoolEntry& entry = image->entries[found->second];
  if (body[0] == 'K') {
    entry.left_by_owner = true;
    return true;
  }
  if (entry.state == SpoolState::kWritten) return true;  // nothing follows a D
  entry.state = body[0] == 'W' ? SpoolState::kWriting : SpoolState::kWritten;
  if (body[0] == 'W') entry.locked = locked;
  return true;
}

// --------------------------------------------------------- the journal

std::string new_journal_path(std::string_view spool_path) {
  std::string path(spool_path);
  if (path.size() >= 4 && dos::equal_ignore_case(std::string_view(path).substr(path.size() - 4),
                                                 ".DAT")) {
    path.resize(path.size() - 4);
  }
  return path + ".NEW";
}

std::string error_text(int error) { return std::strerror(error); }

// The journal open and locked, with its bytes.
struct Journal {
  std::string path;
  dos::File file;
  std::string bytes;
  SpoolImage image;
};

void close_journal(Journal* journal) { dos::close_file(&journal->file); }

bool read_whole(const dos::File& file, std::string* bytes) {
  int64_t size = dos::file_size(file);
  if (size < 0) return false;
  bytes->assign(size_t(size), '\0');
  int64_t got = 0;
  while (got < size) {
    ssize_t part = dos::read_at(file, bytes->data() + got, size_t(size - got), got);
    if (part < 0) return false;
    if (part == 0) break;
    got += part;
  }
  bytes->resize(size_t(got));
  return true;
}

// Opens and locks the journal (made when `create`), and reads it. The lock
// is taken on the open file, so the name may have been given to a new
// journal, or removed, while this one waited: then it opens again.
// False with errno; ENOENT when there is none and `create` is not set.
bool open_journal(std::string_view spool_path, bool create, Journal* journal) {
  journal->path = std::string(spool_path);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    dos::OpenMode mode = create ? dos::OpenMode::kReadWriteCreate : dos::OpenMode::kReadWrite;
    if (!dos::open_file(journal->path, mode, dos::Share::kNoFlock, &journal->file)) return false;
    if (!dos::wait_lock(journal->file, 0, 1, dos::LockKind::kExclusive)) {
      int error = errno;
      close_journal(journal);
      errno = error;
      return false;
    }
    dos::FileIdentity opened, named;
    if (dos::file_identity(journal->file, &opened) &&
        dos::entry_identity(journal->path, &named) && opened.device == named.device &&
        opened.inode == named.inode) {
      if (!read_whole(journal->file, &journal->bytes)) {
        int error = errno;
        close_journal(journal);
        errno = error;
        return false;
      }
      journal->image = parse_bso_spool(journal->bytes);
      return true;
    }
    close_journal(journal);
    if (!create && !dos::file_exists(journal->path)) {
      errno = ENOENT;
      return false;
    }
  }
  errno = EAGAIN;
  return false;
}

void report_dropped(const Journal& journal, const SpoolReport& report) {
  for (int64_t offset : journal.image.dropped) {
    char text[128];
    std::snprintf(text, sizeof text, "%s: a torn or damaged entry at byte %lld was dropped",
                  kBsoSpoolName, static_cast<long long>(offset));
    report(text);
  }
}

// Cuts a torn last line away, so that what is appended starts a line.
bool cut_torn_tail(Journal* journal) {
  if (journal->image.whole_size == int64_t(journal->bytes.size())) return true;
  if (!dos::truncate_file(journal->file, journal->image.whole_size)) return false;
  journal->bytes.resize(size_t(journal->image.whole_size));
  return true;
}

// Appends one line whole, or nothing.
bool append_line(Journal* journal, const std::string& line) {
  const int64_t end = int64_t(journal->bytes.size());
  ssize_t written = dos::write_at(journal->file, line.data(), line.size(), end);
  if (written != ssize_t(line.size())) {
    int error = written < 0 ? errno : ENOSPC;
    if (written > 0) dos::truncate_file(journal->file, end);
    errno = error;
    return false;
  }
  journal->bytes += line;
  return true;
}

// Replaces the journal by the requests still waiting (none: removed). The
// new journal is made whole and synced under its own name first, so a
// stop at any instant leaves the old journal or the new one.
struct Waiting {
  const SpoolRequest* request;
  bool left_by_owner;
};

bool replace_journal(const Journal& journal, const std::vector<Waiting>& waiting) {
  if (waiting.empty()) return dos::remove_file(journal.path);
  std::string lines;
  for (const Waiting& entry : waiting) {
    const int64_t offset = int64_t(lines.size());
    lines += spool_request_line(*entry.request);
    if (entry.left_by_owner) lines += spool_left_line(offset);
  }
  const std::string new_path = new_journal_path(journal.path);
  dos::File file;
  if (!dos::open_file(new_path, dos::OpenMode::kCreate, dos::Share::kNoFlock, &file)) {
    return false;
  }
  bool whole = dos::write_at(file, lines.data(), lines.size(), 0) == ssize_t(lines.size()) &&
               dos::sync_file(file);
  dos::close_file(&file);
  if (!whole || !dos::rename_file(new_path, journal.path)) {
    dos::remove_file(new_path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------- one request

BsoRequest request_of(const SpoolRequest& kept, const std::string& address_text) {
  BsoRequest request;
  request.outbound = kept.outbound;
  request.own_zone = kept.own_zone;
  request.address = address_text;
  request.file_name = kept.file_name;
  request.hold = kept.hold;
  return request;
}

std::string stamp_of(int64_t when) {
  std::tm local = dos::local_time(std::time_t(when));
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d", local.tm_mday,
                kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void report_written(const SpoolRequest& kept, BsoStatus status, const SpoolReport& report) {
  std::string text = "BSO request " + kept.file_name + " to " + bso_address_text(kept.address) +
                     " written from " + kBsoSpoolName + " at " + stamp_of(dos::now()) +
                     " (deferred " + stamp_of(kept.deferred_at) + ")";
  if (status == BsoStatus::kFlowFailed) {
    text += std::string("; ") + bso_status_reason(status) +
            ", the request goes at the next session";
  }
  report(text);
}

enum class EntryResult { kWritten, kDoneBefore, kWaiting, kDropped, kUnsettled };

// How long a request its program has just kept is left to that program,
// which is still making the request (its log line and counts may wait for
// a table's lock) and then writes it itself. A program killed in that
// time leaves it to any other once the time is over.
constexpr int64_t kOwnerSeconds = 30;

bool is_claimed(const SpoolEntry& entry, std::time_t now) {
  if (entry.left_by_owner || entry.state != SpoolState::kPending) return false;
  const int64_t age = int64_t(now) - entry.request.deferred_at;
  return age >= 0 && age < kOwnerSeconds;
}

// A write a killed writer began: undone while its lock is still there, so
// that it is made again; taken as made when the line is in the request
// file; made again otherwise.
EntryResult settle_killed_write(Journal* journal, const SpoolEntry& entry,
                                const BsoNodeFiles& files, const SpoolReport& report,
                                bool own) {
  switch (undo_killed_bso_write(files, entry.locked)) {
    case BsoUndo::kUndone:
      return EntryResult::kWaiting;
    case BsoUndo::kFailed:
      return EntryResult::kUnsettled;
    case BsoUndo::kLockGone:
      break;
  }
  if (!bso_line_was_written(files, entry.locked, entry.request.file_name)) {
    return EntryResult::kWaiting;
  }
  if (!append_line(journal, spool_written_line(entry.offset))) return EntryResult::kUnsettled;
  if (!own) report_written(entry.request, BsoStatus::kWritten, report);
  return EntryResult::kWritten;
}

// One entry's write; *status receives why it still waits. The caller's own
// fresh request (`own`) is not reported when it is written.
EntryResult flush_entry(Journal* journal, const SpoolEntry& entry, const SpoolReport& report,
                        bool own, BsoStatus* status_out) {
  const std::string address = bso_address_text(entry.request.address);
  const BsoRequest request = request_of(entry.request, address);
  BsoNodeFiles files;
  if (!bso_request_files(request, &files)) return EntryResult::kDropped;
  if (entry.state == SpoolState::kWriting) {
    EntryResult settled = settle_killed_write(journal, entry, files, report, own);
    if (settled != EntryResult::kWaiting) return settled;
  }
  BsoTiming no_wait;
  no_wait.busy_wait_ms = 0;
  bool marked_written = false;
  BsoWriteSteps steps;
  steps.before_append = [&](const BsoLockedNode& locked) {
    return append_line(journal, spool_writing_line(entry.offset, locked));
  };
  steps.after_append = [&] {
    marked_written = append_line(journal, spool_written_line(entry.offset));
  };
  BsoStatus status = write_bso_request(request, no_wait, steps);
  *status_out = status;
  if (status == BsoStatus::kWritten || status == BsoStatus::kFlowFailed) {
    if (!own) report_written(entry.request, status, report);
    // Without its D line the entry stays "being written"; the next flush
    // finds the line in the request file and takes it as made.
    return marked_written ? EntryResult::kWritten : EntryResult::kUnsettled;
  }
  if (bso_status_passes(status)) return EntryResult::kWaiting;
  report("BSO request " + entry.request.file_name + " to " + address + " dropped from " +
         kBsoSpoolName + ": " + bso_status_reason(status));
  append_line(journal, spool_written_line(entry.offset));
  return EntryResult::kDropped;
}

}  // namespace

// ----------------------------------------------------------------- lines

std::string new_spool_id() {
  static unsigned count = 0;
  return std::to_string(dos::process_number()) + "-" + std::to_string(dos::monotonic_ms()) +
         "-" + std::to_string(++count);
}

std::string bso_address_text(const BsoAddress& address) {
  char text[48];
  if (address.point == 0) {
    std::snprintf(text, sizeof text, "%u:%u/%u", unsigned(address.zone), unsigned(address.net),
                  unsigned(address.node));
  } else {
    std::snprintf(text, sizeof text, "%u:%u/%u.%u", unsigned(address.zone),
                  unsigned(address.net), unsigned(address.node), unsigned(address.point));
  }
  return text;
}

std::string spool_request_line(const SpoolRequest& request) {
  return closed_line("R " + request.id + " " + std::to_string(request.deferred_at) + " " +
                     std::to_string(request.own_zone) + " " + bso_address_text(request.address) +
                     (request.hold ? " Y " : " N ") + request.file_name + " " + request.outbound);
}

namespace {

std::string identity_fields(const dos::FileIdentity& identity) {
  return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
         std::to_string(identity.size) + " " + std::to_string(identity.mtime_ns);
}

}  // namespace

std::string spool_writing_line(int64_t offset, const BsoLockedNode& locked) {
  std::string body = "W " + std::to_string(offset) + " " + identity_fields(locked.lock);
  body += locked.request_exists ? " 1 " + identity_fields(locked.request) : " 0";
  return closed_line(body);
}

std::string spool_written_line(int64_t offset) {
  return closed_line("D " + std::to_string(offset));
}

std::string spool_left_line(int64_t offset) {
  return closed_line("K " + std::to_string(offset));
}

SpoolImage parse_bso_spool(std::string_view bytes) {
  SpoolImage image;
  std::map<int64_t, size_t> by_offset;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      image.dropped.push_back(int64_t(start));  // torn: no line end
      break;
    }
    std::string_view line = bytes.substr(start, end - start);
    if (line.size() > kMaxLine || !parse_line(line, int64_t(start), &by_offset, &image)) {
      image.dropped.push_back(int64_t(start));
    }
    start = end + 1;
    image.whole_size = int64_t(start);
  }
  return image;
}

// ------------------------------------------------------ keeping, flushing

bool defer_bso_request(const SpoolRequest& request, std::string* error,
                       const SpoolReport& report, std::string_view spool_path) {
  if (!is_bso_request_name(request.file_name) || request.outbound.empty() ||
      request.outbound.size() > kMaxOutbound || !printable_text(request.outbound) ||
      request.own_zone == 0 || request.own_zone > 4095) {
    *error = "the request cannot be written down";
    return false;
  }
  Journal journal;
  if (!open_journal(spool_path, true, &journal)) {
    *error = error_text(errno);
    return false;
  }
  report_dropped(journal, report);
  bool kept = cut_torn_tail(&journal) && append_line(&journal, spool_request_line(request));
  if (!kept) *error = error_text(errno);
  close_journal(&journal);
  return kept;
}

SpoolFlush flush_bso_spool(const SpoolReport& report, std::string_view spool_path,
                           std::string_view own_id) {
  SpoolFlush flush;
  Journal journal;
  if (!open_journal(spool_path, false, &journal)) {
    if (errno != ENOENT) {
      report(std::string(kBsoSpoolName) + " cannot be read (" + error_text(errno) +
             "): the requests kept in it wait");
    }
    return flush;
  }
  report_dropped(journal, report);
  flush.dropped = int(journal.image.dropped.size());
  bool changed = !journal.image.dropped.empty();
  bool settled = cut_torn_tail(&journal);
  std::vector<Waiting> waiting;
  const std::time_t now = dos::now();
  for (const SpoolEntry& entry : journal.image.entries) {
    const bool own = !own_id.empty() && entry.request.id == own_id;
    const bool left_by_owner = entry.left_by_owner;
    if (!own && is_claimed(entry, now)) {
      waiting.push_back({&entry.request, left_by_owner});
      continue;
    }
    EntryResult result = EntryResult::kDoneBefore;  // its D line is there
    // An entry not tried (the journal could not be settled) stays kept.
    BsoStatus status = BsoStatus::kWriteFailed;
    if (entry.state == SpoolState::kWritten) status = BsoStatus::kWritten;
    if (entry.state != SpoolState::kWritten) {
      result = settled ? flush_entry(&journal, entry, report, own, &status)
                       : EntryResult::kUnsettled;
    }
    if (own) {
      flush.own_found = true;
      flush.own_state = result == EntryResult::kWritten || result == EntryResult::kDoneBefore
                            ? SpoolState::kWritten
                            : SpoolState::kPending;
      flush.own_status = status;
    }
    switch (result) {
      case EntryResult::kWritten: ++flush.written; changed = true; break;
      case EntryResult::kDoneBefore: changed = true; break;
      case EntryResult::kDropped: ++flush.dropped; changed = true; break;
      case EntryResult::kWaiting: waiting.push_back({&entry.request, left_by_owner}); break;
      case EntryResult::kUnsettled: settled = false; ++flush.waiting; break;
    }
  }
  flush.waiting += int(waiting.size());
  // Written entries counted above already have their D lines; the journal
  // is only made anew when every entry left is plainly waiting (and goes
  // when none is left, an empty one too).
  if (settled && (changed || waiting.empty())) replace_journal(journal, waiting);
  close_journal(&journal);
  return flush;
}

// ------------------------------------------------------- the door's hook

bool bso_request_acceptable(const PathsRecord& paths, std::string_view file_name,
                            std::string_view node_address, BsoStatus* status) {
  *status = BsoStatus::kWritten;
  if (bso_outbound_setting().empty()) return true;
  BsoAddress own, address;
  uint32_t own_zone = parse_bso_address(paths.own_address, 0, &own) ? own.zone : 0;
  if (own_zone == 0 || !parse_bso_address(node_address, own_zone, &address)) {
    *status = BsoStatus::kBadAddress;
  } else if (!is_bso_request_name(file_name)) {
    *status = BsoStatus::kBadFileName;
  }
  return *status == BsoStatus::kWritten;
}

namespace {

// Waits, in real time and for at most *wait_left_ms, until the node's lock
// is gone (the mailer's session with it over).
void wait_for_free_node(const std::string& lock, int* wait_left_ms) {
  const int64_t start = dos::monotonic_ms();
  const int64_t deadline = start + std::max(0, *wait_left_ms);
  while (dos::file_exists(lock) && dos::monotonic_ms() < deadline) {
    const int64_t left = deadline - dos::monotonic_ms();
    dos::sleep_real_ms(int(std::min<int64_t>(BsoTiming().retry_ms, std::max<int64_t>(left, 0))));
  }
  *wait_left_ms = int(std::max<int64_t>(0, *wait_left_ms - (dos::monotonic_ms() - start)));
}

// Appends the K line of the request `id` while it is still kept.
void leave_kept_request(const std::string& spool_path, const std::string& id) {
  Journal journal;
  if (!open_journal(spool_path, false, &journal)) return;
  if (cut_torn_tail(&journal)) {
    for (const SpoolEntry& entry : journal.image.entries) {
      if (entry.request.id == id && entry.state == SpoolState::kPending && !entry.left_by_owner) {
        append_line(&journal, spool_left_line(entry.offset));
      }
    }
  }
  close_journal(&journal);
}

// The journal cannot be used: the request is written directly, waiting
// for a busy node as long as the wait left allows.
BsoStatus write_directly(const BsoRequest& request, int* wait_left_ms) {
  BsoTiming timing;
  timing.busy_wait_ms = std::max(0, *wait_left_ms);
  const int64_t start = dos::monotonic_ms();
  BsoStatus status = write_bso_request(request, timing);
  *wait_left_ms = int(std::max<int64_t>(0, *wait_left_ms - (dos::monotonic_ms() - start)));
  return status;
}

}  // namespace

BsoKept keep_configured_bso_request(const PathsRecord& paths, std::string_view file_name,
                                    std::string_view node_address, bool hold,
                                    bool netmail_written, const SpoolReport& report,
                                    std::string_view spool_path) {
  BsoKept kept;
  const std::string outbound = bso_outbound_setting();
  if (outbound.empty()) return kept;
  kept.configured = true;
  kept.netmail_written = netmail_written;
  kept.spool_path = std::string(spool_path);
  kept.what = "BSO request " + std::string(file_name) + " to " + std::string(node_address);
  kept.outbound = outbound;
  kept.address = std::string(node_address);
  kept.file_name = std::string(file_name);
  kept.hold = hold;
  BsoAddress own;
  kept.own_zone = parse_bso_address(paths.own_address, 0, &own) ? own.zone : 0;
  const BsoRequest request = kept.request();
  if (!bso_request_files(request, &kept.files)) {
    kept.refused = BsoStatus::kBadAddress;
  } else if (!is_bso_request_name(file_name)) {
    kept.refused = BsoStatus::kBadFileName;
  }
  if (kept.refused != BsoStatus::kWritten) return kept;
  SpoolRequest entry;
  entry.id = new_spool_id();
  entry.deferred_at = dos::now();
  entry.own_zone = kept.own_zone;
  parse_bso_address(node_address, kept.own_zone, &entry.address);
  entry.hold = hold;
  entry.file_name = kept.file_name;
  entry.outbound = outbound;
  kept.in_journal = defer_bso_request(entry, &kept.journal_error, report, spool_path);
  if (kept.in_journal) kept.id = entry.id;
  return kept;
}

BsoRequest BsoKept::request() const {
  BsoRequest request;
  request.outbound = outbound;
  request.own_zone = own_zone;
  request.address = address;
  request.file_name = file_name;
  request.hold = hold;
  return request;
}

BsoSendOutcome finish_configured_bso_request(const BsoKept& kept, int* wait_left_ms,
                                             const SpoolReport& report) {
  if (!kept.configured) return BsoSendOutcome::kNotConfigured;
  const char* alone = kept.netmail_written ? ", the request stands as netmail alone"
                                           : ", no request was made";
  if (kept.refused != BsoStatus::kWritten) {
    report(kept.what + ": " + bso_status_reason(kept.refused) + alone);
    return BsoSendOutcome::kRefused;
  }
  if (!kept.in_journal) {
    BsoStatus status = write_directly(kept.request(), wait_left_ms);
    if (status == BsoStatus::kWritten) return BsoSendOutcome::kWritten;
    if (status == BsoStatus::kFlowFailed) {
      report(kept.what + ": " + bso_status_text(status));
      return BsoSendOutcome::kWritten;
    }
    report(kept.what + " not kept: " + bso_status_reason(status) + ", and " + kBsoSpoolName +
           " cannot be written (" + kept.journal_error + ")" + alone);
    return BsoSendOutcome::kLost;
  }
  // The node may be taken again between the look and the write (another
  // session of the mailer, another door's write): tried again while the
  // wait allows.
  SpoolFlush flush;
  do {
    wait_for_free_node(kept.files.lock, wait_left_ms);
    flush = flush_bso_spool(report, kept.spool_path, kept.id);
  } while (flush.own_found && flush.own_state == SpoolState::kPending &&
           flush.own_status == BsoStatus::kNodeBusy && *wait_left_ms > 0);
  const BsoStatus status = flush.own_status;
  if (flush.own_found && status == BsoStatus::kFlowFailed) {
    report(kept.what + ": " + bso_status_text(status));
  }
  // Not found: another program wrote it from the journal meanwhile. A line
  // written whose D line could not follow is taken as made by the next
  // flush, which finds it in the request file.
  if (!flush.own_found || flush.own_state == SpoolState::kWritten ||
      status == BsoStatus::kWritten || status == BsoStatus::kFlowFailed) {
    return BsoSendOutcome::kWritten;
  }
  // Left for later: from now on any program may write it.
  leave_kept_request(kept.spool_path, kept.id);
  report(kept.what + " deferred to " + kBsoSpoolName + ": " + bso_status_reason(status));
  return BsoSendOutcome::kDeferred;
}

BsoSendOutcome send_configured_bso_request(const PathsRecord& paths, std::string_view file_name,
                                           std::string_view node_address,
                                           bool hold, bool netmail_written,
                                           int* wait_left_ms, const SpoolReport& report,
                                           std::string_view spool_path) {
  return finish_configured_bso_request(
      keep_configured_bso_request(paths, file_name, node_address, hold, netmail_written,
                                  report, spool_path),
      wait_left_ms, report);
}

uint32_t bso_spool_line_crc(std::string_view text) { return crc::crc32(text); }
