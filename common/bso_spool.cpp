#include "common/bso_spool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>

#include "platform/dos/dos.h"

namespace {

// Longest line read: a name of 255 bytes and an outbound text of 4096,
// with the other fields, fit well within.
constexpr size_t kMaxLine = 8192;
constexpr size_t kMaxOutbound = 4096;

uint32_t crc32_of(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string closed_line(std::string body) {
  char crc[16];
  std::snprintf(crc, sizeof crc, " %08x\n", unsigned(crc32_of(body)));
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
  if (field.size() > 1 && field[0] == '0') return false;  // one spelling per number
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *value);
  if (error != std::errc() || end != field.data() + field.size()) return false;
  if constexpr (std::is_signed_v<Number>) return *value >= 0;
  return true;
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

bool parse_request(std::string_view rest, SpoolRequest* request) {
  std::string_view address, hold, name;
  if (!take_number(&rest, &request->deferred_at) || !take_number(&rest, &request->own_zone) ||
      request->own_zone == 0 || request->own_zone > 4095 || !take_field(&rest, &address) ||
      !parse_bso_address(address, 0, &request->address) ||
      bso_address_text(request->address) != address || !take_field(&rest, &hold) ||
      (hold != "Y" && hold != "N") || !take_field(&rest, &name) || !is_bso_request_name(name) ||
      rest.empty() || rest.size() > kMaxOutbound || !printable_text(rest)) {
    return false;
  }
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
  std::snprintf(crc, sizeof crc, "%08x", unsigned(crc32_of(body)));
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
  } else if (body[0] != 'D' || !take_number(&rest, &target) || !rest.empty()) {
    return false;
  }
  auto found = by_offset->find(target);
  if (found == by_offset->end()) return false;
  SpoolEntry& entry = image->entries[found->second];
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
bool replace_journal(const Journal& journal, const std::vector<const SpoolRequest*>& waiting) {
  if (waiting.empty()) return dos::remove_file(journal.path);
  std::string lines;
  for (const SpoolRequest* request : waiting) lines += spool_request_line(*request);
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
  request.hold_flag = kept.hold ? "Y" : "N";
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
    text += std::string("; ") + bso_status_reason(status) + ", the request goes at the next session";
  }
  report(text);
}

enum class EntryResult { kWritten, kDoneBefore, kWaiting, kDropped, kUnsettled };

// A write a killed writer began: undone while its lock is still there, so
// that it is made again; taken as made when the line is in the request
// file; made again otherwise.
EntryResult settle_killed_write(Journal* journal, const SpoolEntry& entry,
                                const BsoNodeFiles& files, const SpoolReport& report) {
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
  report_written(entry.request, BsoStatus::kWritten, report);
  return EntryResult::kWritten;
}

EntryResult flush_entry(Journal* journal, const SpoolEntry& entry, const SpoolReport& report) {
  const std::string address = bso_address_text(entry.request.address);
  const BsoRequest request = request_of(entry.request, address);
  BsoNodeFiles files;
  if (!bso_request_files(request, &files)) return EntryResult::kDropped;
  if (entry.state == SpoolState::kWriting) {
    EntryResult settled = settle_killed_write(journal, entry, files, report);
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
  if (status == BsoStatus::kWritten || status == BsoStatus::kFlowFailed) {
    report_written(entry.request, status, report);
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
  return closed_line("R " + std::to_string(request.deferred_at) + " " +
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

SpoolFlush flush_bso_spool(const SpoolReport& report, std::string_view spool_path) {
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
  std::vector<const SpoolRequest*> waiting;
  for (const SpoolEntry& entry : journal.image.entries) {
    EntryResult result = EntryResult::kDoneBefore;  // its D line is there
    if (entry.state != SpoolState::kWritten) {
      result = settled ? flush_entry(&journal, entry, report) : EntryResult::kUnsettled;
    }
    switch (result) {
      case EntryResult::kWritten: ++flush.written; changed = true; break;
      case EntryResult::kDoneBefore: changed = true; break;
      case EntryResult::kDropped: ++flush.dropped; changed = true; break;
      case EntryResult::kWaiting: waiting.push_back(&entry.request); break;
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

BsoSendOutcome send_configured_bso_request(const PathsRecord& paths, std::string_view file_name,
                                           std::string_view node_address,
                                           std::string_view hold_flag, bool netmail_written,
                                           int* wait_left_ms, const SpoolReport& report,
                                           std::string_view spool_path) {
  const std::string outbound = bso_outbound_setting();
  if (outbound.empty()) return BsoSendOutcome::kNotConfigured;
  BsoAddress own;
  BsoRequest request;
  request.outbound = outbound;
  request.own_zone = parse_bso_address(paths.own_address, 0, &own) ? own.zone : 0;
  request.address = node_address;
  request.file_name = file_name;
  request.hold_flag = hold_flag;
  BsoTiming timing;
  timing.busy_wait_ms = *wait_left_ms > 0 ? *wait_left_ms : 0;
  const int64_t start = dos::monotonic_ms();
  BsoStatus status = write_bso_request(request, timing);
  *wait_left_ms = int(std::max<int64_t>(0, *wait_left_ms - (dos::monotonic_ms() - start)));

  const std::string what =
      "BSO request " + std::string(file_name) + " to " + std::string(node_address);
  const char* alone = netmail_written ? ", the request stands as netmail alone"
                                      : ", no request was made";
  if (status == BsoStatus::kWritten) return BsoSendOutcome::kWritten;
  if (status == BsoStatus::kFlowFailed) {
    report(what + ": " + bso_status_text(status));
    return BsoSendOutcome::kWritten;
  }
  if (!bso_status_passes(status)) {
    report(what + ": " + bso_status_reason(status) + alone);
    return BsoSendOutcome::kRefused;
  }
  SpoolRequest kept;
  kept.deferred_at = dos::now();
  kept.own_zone = request.own_zone;
  parse_bso_address(node_address, request.own_zone, &kept.address);
  kept.hold = !hold_flag.empty() && (hold_flag[0] == 'Y' || hold_flag[0] == 'y');
  kept.file_name = std::string(file_name);
  kept.outbound = outbound;
  std::string error;
  if (!defer_bso_request(kept, &error, report, spool_path)) {
    report(what + " not kept: " + bso_status_reason(status) + ", and " + kBsoSpoolName +
           " cannot be written (" + error + ")" + (netmail_written ? alone : ""));
    return BsoSendOutcome::kLost;
  }
  report(what + " deferred to " + kBsoSpoolName + ": " + bso_status_reason(status));
  return BsoSendOutcome::kDeferred;
}
