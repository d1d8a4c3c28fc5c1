#include "common/bso_outbound.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/fido_address.h"
#include "platform/dos/dos.h"

namespace {

constexpr uint32_t kMaxZone = 4095;  // three hex digits in the zone suffix
constexpr uint32_t kMaxPart = 65535;  // four hex digits in the names

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string hex_digits(uint32_t value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, unsigned(value));
  return text;
}

std::string without_trailing_separator(std::string_view directory) {
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) {
    directory.remove_suffix(1);
  }
  return std::string(directory);
}

// A file that could not be made: a full disk is a failed write, anything
// else an outbound that cannot be written.
BsoStatus create_failure() {
  return (errno == ENOSPC || errno == EDQUOT) ? BsoStatus::kWriteFailed
                                              : BsoStatus::kBadOutbound;
}

// A directory of the outbound tree, made when missing.
bool ensure_directory(const std::string& path) {
  if (dos::is_directory(path)) return true;
  if (dos::make_directory(path)) return true;
  return errno == EEXIST && dos::is_directory(path);
}

bool lock_is_stale(const std::string& lock, int64_t stale_seconds) {
  dos::FindHandle handle;
  dos::FindEntry entry;
  if (!dos::find_first(lock, dos::kHidden | dos::kSystem, &handle, &entry)) return false;
  return dos::now() - entry.mtime > stale_seconds;
}

enum class LockResult { kHeld, kBusy, kFailed };

// Takes the node's lock file, waiting out a session of the mailer for up to
// the timing's wait; a stale lock is removed once and the take retried.
// *identity receives the lock file made.
LockResult take_node_lock(const std::string& lock, const BsoTiming& timing,
                          dos::FileIdentity* identity) {
  const int64_t deadline = dos::monotonic_ms() + timing.busy_wait_ms;
  bool stale_checked = false;
  for (;;) {
    dos::File file;
    if (dos::open_file(lock, dos::OpenMode::kCreateNew, dos::Share::kNoFlock, &file)) {
      dos::file_identity(file, identity);
      dos::close_file(&file);
      return LockResult::kHeld;
    }
    if (errno != EEXIST) return LockResult::kFailed;
    if (!stale_checked) {
      stale_checked = true;
      if (lock_is_stale(lock, timing.stale_lock_seconds)) {
        // Not watertight: a second writer that judged the same old lock in
        // the same instant could remove the lock this one is about to make.
        // That takes a dead mailer and two requests for its node within
        // microseconds; the rule is the one the mailer itself applies.
        dos::remove_file(lock);
        continue;
      }
    }
    if (dos::monotonic_ms() >= deadline) return LockResult::kBusy;
    dos::sleep_real_ms(timing.retry_ms);
  }
}

// The same file, as far as a later look can tell: size and time change as
// lines are added.
bool same_file(const dos::FileIdentity& a, const dos::FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The line end the request file already uses: CR LF when its first line
// ends so, LF for any other; CR LF for an empty file, the traditional form
// that request processors on every system read.
struct RequestTail {
  std::string line_end = "\r\n";
  bool needs_line_end = false;  // the last line has no LF yet
  bool ends_in_cr = false;      // ... but ends in a CR: only the LF is added
};

// Reads how an existing request file ends. One that is not a regular
// file (a directory, a pipe) is refused rather than waited on.
bool read_request_tail(const std::string& path, int64_t* size, RequestTail* tail) {
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file)) {
    return false;
  }
  *size = dos::file_size(file);
  char head[4096];
  ssize_t got = *size > 0 ? dos::read_at(file, head, sizeof head, 0) : 0;
  for (ssize_t i = 0; i < got; ++i) {
    if (head[i] == '\n') {
      tail->line_end = (i > 0 && head[i - 1] == '\r') ? "\r\n" : "\n";
      break;
    }
  }
  char last = '\n';
  if (*size > 0 && dos::read_at(file, &last, 1, *size - 1) != 1) *size = -1;
  dos::close_file(&file);
  tail->needs_line_end = last != '\n';
  tail->ends_in_cr = last == '\r';
  return *size >= 0;
}

// Appends `name` as one whole line; on a short write the file is cut back
// to its old length (or removed when this call made it). The node's lock is
// held, so nobody else changes the file in between. The usual case, no
// request file yet, costs one exclusive create.
BsoStatus append_request_line(const std::string& path, std::string_view name) {
  dos::File file;
  const bool created =
      dos::open_file(path, dos::OpenMode::kCreateNew, dos::Share::kNoFlock, &file);
  int64_t size = 0;
  RequestTail tail;
  if (!created) {
    if (errno != EEXIST) return create_failure();
    if (!read_request_tail(path, &size, &tail)) return BsoStatus::kWriteFailed;
    if (!dos::open_file(path, dos::OpenMode::kAppend, dos::Share::kNoFlock, &file)) {
      return BsoStatus::kWriteFailed;
    }
  }
  std::string chunk;
  if (tail.needs_line_end) chunk = tail.ends_in_cr ? "\n" : tail.line_end;
  chunk.append(name);
  chunk += tail.line_end;
  ssize_t written = created ? dos::write_at(file, chunk.data(), chunk.size(), 0)
                            : dos::write_append(file, chunk.data(), chunk.size());
  BsoStatus status = BsoStatus::kWritten;
  if (written != ssize_t(chunk.size())) {
    status = BsoStatus::kWriteFailed;
    if (written > 0) dos::truncate_file(file, size);
  }
  dos::close_file(&file);
  if (status != BsoStatus::kWritten && created) dos::remove_file(path);
  return status;
}

// The crash flow file: made empty when missing, never truncated (it may
// list files the mailer is to send).
bool ensure_flow_file(const std::string& path) {
  dos::File file;
  if (!dos::open_file(path, dos::OpenMode::kCreateNew, dos::Share::kNoFlock, &file)) {
    return errno == EEXIST;  // there already: left as it is
  }
  dos::close_file(&file);
  return true;
}

}  // namespace

// True when `name` can stand as one line of a request file: 1 to 255
// printable ASCII bytes without a blank (a blank would start the
// password or time fields of the line).
bool is_bso_request_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

// The outbound named by FREQ_BSO_OUTBOUND, empty when the setting is unset
// or empty (the requests then go as stored netmail alone).
std::string bso_outbound_setting() {
  const char* value = std::getenv("FREQ_BSO_OUTBOUND");
  return value == nullptr ? std::string() : std::string(value);
}

NetmailSetting netmail_setting() {
  const char* value = std::getenv("FREQ_NETMAIL");
  if (value == nullptr || *value == '\0' || dos::equal_ignore_case(value, "yes")) {
    return NetmailSetting::kYes;
  }
  return dos::equal_ignore_case(value, "no") ? NetmailSetting::kNo : NetmailSetting::kInvalid;
}

bool parse_bso_address(std::string_view text, uint32_t own_zone, BsoAddress* address) {
  text = trim_blanks(text);
  size_t at = text.find('@');
  if (at != std::string_view::npos) {
    std::string_view domain = text.substr(at + 1);
    if (domain.empty() || domain.find_first_of(" \t@") != std::string_view::npos) return false;
    text = text.substr(0, at);
  }
  FidoAddressNumbers read;
  if (!read_exact_fido_address(text, &read)) return false;
  // Without a zone the own zone is meant.
  BsoAddress parsed;
  parsed.zone = read.has_zone ? read.zone : own_zone;
  parsed.net = read.net;
  parsed.node = read.node;
  parsed.point = read.point;
  if (parsed.zone == 0 || parsed.zone > kMaxZone || parsed.net > kMaxPart ||
      parsed.node > kMaxPart || parsed.point > kMaxPart) {
    return false;
  }
  *address = parsed;
  return true;
}

BsoNodeFiles bso_node_files(std::string_view outbound, uint32_t own_zone,
                            const BsoAddress& address) {
  BsoNodeFiles files;
  files.zone_directory = without_trailing_separator(outbound);
  if (address.zone != own_zone) {
    files.zone_directory += '.';
    files.zone_directory += hex_digits(address.zone, 3);
  }
  const std::string node_name = hex_digits(address.net, 4) + hex_digits(address.node, 4);
  std::string base = files.zone_directory + "/" + node_name;
  if (address.point != 0) {
    files.point_directory = base + ".pnt";
    base = files.point_directory + "/" + hex_digits(address.point, 8);
  }
  files.request = base + ".req";
  files.flow = base + ".clo";
  files.lock = base + ".bsy";
  return files;
}

bool bso_request_files(const BsoRequest& request, BsoNodeFiles* files) {
  BsoAddress address;
  if (request.own_zone == 0 || request.own_zone > kMaxZone ||
      !parse_bso_address(request.address, request.own_zone, &address)) {
    return false;
  }
  *files = bso_node_files(request.outbound, request.own_zone, address);
  return true;
}

BsoStatus write_bso_request(const BsoRequest& request, const BsoTiming& timing,
                            const BsoWriteSteps& steps) {
  BsoAddress address;
  if (request.own_zone == 0 || request.own_zone > kMaxZone ||
      !parse_bso_address(request.address, request.own_zone, &address)) {
    return BsoStatus::kBadAddress;
  }
  if (!is_bso_request_name(request.file_name)) return BsoStatus::kBadFileName;
  if (request.outbound.empty()) return BsoStatus::kBadOutbound;
  const BsoNodeFiles files = bso_node_files(request.outbound, request.own_zone, address);
  // A zone's directory is made beside the outbound, so only beside one
  // that exists. In the own zone's outbound itself nothing is made when it
  // is missing or a file: the lock's create fails first.
  if (address.zone != request.own_zone &&
      (!dos::is_directory(request.outbound) || !ensure_directory(files.zone_directory))) {
    return BsoStatus::kBadOutbound;
  }
  if (!files.point_directory.empty() && !ensure_directory(files.point_directory)) {
    return BsoStatus::kBadOutbound;
  }
  BsoLockedNode locked;
  switch (take_node_lock(files.lock, timing, &locked.lock)) {
    case LockResult::kHeld: break;
    case LockResult::kBusy: return BsoStatus::kNodeBusy;
    case LockResult::kFailed: return create_failure();
  }
  locked.request_exists = dos::entry_identity(files.request, &locked.request);
  if (steps.before_append && !steps.before_append(locked)) {
    dos::remove_file(files.lock);
    return BsoStatus::kWriteFailed;
  }
  BsoStatus status = append_request_line(files.request, request.file_name);
  if (status == BsoStatus::kWritten && !request.hold &&
      !ensure_flow_file(files.flow)) {
    status = BsoStatus::kFlowFailed;
  }
  if (status == BsoStatus::kWritten || status == BsoStatus::kFlowFailed) {
    if (steps.after_append) steps.after_append();
  }
  dos::remove_file(files.lock);
  return status;
}

BsoUndo undo_killed_bso_write(const BsoNodeFiles& files, const BsoLockedNode& locked) {
  dos::FileIdentity lock;
  if (!dos::entry_identity(files.lock, &lock) || !(lock == locked.lock)) {
    return BsoUndo::kLockGone;
  }
  dos::FileIdentity now;
  if (dos::entry_identity(files.request, &now)) {
    if (!locked.request_exists) {
      if (!dos::remove_file(files.request)) return BsoUndo::kFailed;
    } else if (same_file(now, locked.request) && now.size > locked.request.size) {
      dos::File file;
      if (!dos::open_file(files.request, dos::OpenMode::kReadWrite, dos::Share::kNoFlock,
                          &file)) {
        return BsoUndo::kFailed;
      }
      bool cut = dos::truncate_file(file, locked.request.size);
      dos::close_file(&file);
      if (!cut) return BsoUndo::kFailed;
    }
  }
  return dos::remove_file(files.lock) ? BsoUndo::kUndone : BsoUndo::kFailed;
}

bool bso_line_was_written(const BsoNodeFiles& files, const BsoLockedNode& locked,
                          std::string_view name) {
  dos::FileIdentity now;
  if (!dos::entry_identity(files.request, &now)) return false;
  int64_t from = 0;
  if (locked.request_exists) {
    if (!same_file(now, locked.request) || now.size <= locked.request.size) return false;
    from = locked.request.size;
  }
  dos::File file;
  if (!dos::open_file(files.request, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file)) {
    return false;
  }
  // The line as append_request_line writes it: perhaps a line end closing
  // the old last line, the name, a line end.
  std::string bytes(name.size() + 4, '\0');
  ssize_t got = dos::read_at(file, bytes.data(), bytes.size(), from);
  dos::close_file(&file);
  if (got <= 0) return false;
  bytes.resize(size_t(got));
  std::string_view text = bytes;
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  if (text.substr(0, name.size()) != name) return false;
  text.remove_prefix(name.size());
  return !text.empty() && (text.front() == '\r' || text.front() == '\n');
}

const char* bso_status_reason(BsoStatus status) {
  switch (status) {
    case BsoStatus::kWritten: return "";
    case BsoStatus::kNodeBusy: return "node kept busy by the mailer";
    case BsoStatus::kBadAddress: return "address not usable in a BSO outbound";
    case BsoStatus::kBadFileName: return "name not usable in a request file";
    case BsoStatus::kBadOutbound: return "outbound missing or not writable";
    case BsoStatus::kWriteFailed: return "request file could not be written";
    case BsoStatus::kFlowFailed: return "no crash flow file could be made";
  }
  return "";
}

bool bso_status_passes(BsoStatus status) {
  return status == BsoStatus::kNodeBusy || status == BsoStatus::kBadOutbound ||
         status == BsoStatus::kWriteFailed;
}

const char* bso_status_text(BsoStatus status) {
  switch (status) {
    case BsoStatus::kWritten: return "";
    case BsoStatus::kNodeBusy:
      return "node kept busy by the mailer, the request stands as netmail alone";
    case BsoStatus::kBadAddress:
      return "address not usable in a BSO outbound, the request stands as netmail alone";
    case BsoStatus::kBadFileName:
      return "name not usable in a request file, the request stands as netmail alone";
    case BsoStatus::kBadOutbound:
      return "outbound missing or not writable, the request stands as netmail alone";
    case BsoStatus::kWriteFailed:
      return "request file could not be written, the request stands as netmail alone";
    case BsoStatus::kFlowFailed:
      return "no crash flow file could be made, the request goes at the next session";
  }
  return "";
}

BsoResult write_configured_bso_request(const PathsRecord& paths, std::string_view file_name,
                                       std::string_view node_address,
                                       bool hold, const BsoTiming& timing) {
  BsoResult result;
  const std::string outbound = bso_outbound_setting();
  if (outbound.empty()) return result;
  BsoAddress own;
  BsoRequest request;
  request.outbound = outbound;
  request.own_zone = parse_bso_address(paths.own_address, 0, &own) ? own.zone : 0;
  request.address = node_address;
  request.file_name = file_name;
  request.hold = hold;
  result.status = write_bso_request(request, timing);
  result.outcome = result.status == BsoStatus::kWritten ? BsoOutcome::kWritten
                                                         : BsoOutcome::kFailed;
  return result;
}
