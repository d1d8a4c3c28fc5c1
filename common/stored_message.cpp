// Stored netmail message writer. Each message is numbered by a fresh scan of
// its directory, built whole in memory, written under a working name and
// then published under its number in one step.
#include "common/stored_message.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <vector>

#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t kHeaderSize = 190;
constexpr size_t kNameWidth = 36;
constexpr size_t kSubjectWidth = 72;
constexpr size_t kDateWidth = 20;
constexpr size_t kNoticeLineWidth = 72;
// What a writer keeps of a name or subject: the field less its NUL.
static_assert(kStoredNameLength == kNameWidth - 1 && kStoredSubjectLength == kSubjectWidth - 1);

constexpr uint16_t kPrivate = 0x0001;
constexpr uint16_t kCrash = 0x0002;
constexpr uint16_t kKillSent = 0x0080;
constexpr uint16_t kLocal = 0x0100;
constexpr uint16_t kHold = 0x0200;
constexpr uint16_t kFileRequest = 0x0800;

constexpr const char* kFromName = "FREQ MOXEL";
constexpr const char* kRequestToName = "System Operator";
constexpr const char* kTearLine = "--- FREQ MOXEL v1.00";

// Header fields at their offsets.
namespace field {
constexpr size_t kFromName = 0;
constexpr size_t kToName = 36;
constexpr size_t kSubject = 72;
constexpr size_t kDateTime = 144;
constexpr size_t kDestNode = 166;
constexpr size_t kOrigNode = 168;
constexpr size_t kOrigNet = 172;
constexpr size_t kDestNet = 174;
constexpr size_t kDestZone = 176;
constexpr size_t kOrigZone = 178;
constexpr size_t kDestPoint = 180;
constexpr size_t kOrigPoint = 182;
constexpr size_t kAttribute = 186;
}  // namespace field

// A NUL-terminated text in a field of `width` bytes: at most width - 1
// characters are kept so that the terminator always fits.
void put_text(std::string* image, size_t offset, size_t width, std::string_view text) {
  size_t length = std::min(text.size(), width - 1);
  image->replace(offset, length, text.substr(0, length));
}

// The text of a NUL-terminated field of `width` bytes at `at`, read back.
std::string_view c_text_at(std::string_view header, size_t at, size_t width) {
  std::string_view text = header.substr(at, width);
  return text.substr(0, text.find('\0'));
}

std::string format(const char* pattern, auto... values) {
  char buffer[160];
  int length = std::snprintf(buffer, sizeof buffer, pattern, values...);
  return std::string(buffer, size_t(length < 0 ? 0 : std::min<int>(length, sizeof buffer - 1)));
}

// Everything a message is made of besides its body.
struct MessageParts {
  std::string_view to_name;
  std::string_view subject;
  FidoAddress own;
  FidoAddress destination;
  uint16_t attribute = 0;
};

std::string header_image(const MessageParts& parts, std::time_t when) {
  std::string header(kHeaderSize, '\0');
  put_text(&header, field::kFromName, kNameWidth, kFromName);
  put_text(&header, field::kToName, kNameWidth, parts.to_name);
  put_text(&header, field::kSubject, kSubjectWidth, parts.subject);
  put_text(&header, field::kDateTime, kDateWidth, message_date_text(dos::local_time(when)));
  le::store_i16(header.data() + field::kDestNode, parts.destination.node);
  le::store_i16(header.data() + field::kOrigNode, parts.own.node);
  le::store_i16(header.data() + field::kOrigNet, parts.own.net);
  le::store_i16(header.data() + field::kDestNet, parts.destination.net);
  le::store_i16(header.data() + field::kDestZone, parts.destination.zone);
  le::store_i16(header.data() + field::kOrigZone, parts.own.zone);
  le::store_i16(header.data() + field::kDestPoint, parts.destination.point);
  le::store_i16(header.data() + field::kOrigPoint, parts.own.point);
  le::store_u16(header.data() + field::kAttribute, parts.attribute);
  return header;  // times read, cost, reply links: 0
}

// MSGID always; FMPT / TOPT for a non-zero own / destination point; INTL
// when the zones differ, with the points of both addresses written.
std::string control_lines(const MessageParts& parts, int32_t number, std::time_t when) {
  const FidoAddress& o = parts.own;
  const FidoAddress& d = parts.destination;
  uint32_t msgid = uint32_t(uint64_t(when) * uint64_t(int64_t(number) + 1));
  std::string lines = format("\x01MSGID: %d:%d/%d.%d %08lx\r\n", o.zone, o.net, o.node,
                             o.point, static_cast<unsigned long>(msgid));
  if (o.point != 0) lines += format("\x01" "FMPT %d\r\n", o.point);
  if (d.point != 0) lines += format("\x01TOPT %d\r\n", d.point);
  if (o.zone != d.zone) {
    lines += format("\x01INTL %d:%d/%d.%d %d:%d/%d.%d\r\n", d.zone, d.net, d.node, d.point,
                    o.zone, o.net, o.node, o.point);
  }
  return lines;
}

std::string message_image(const MessageParts& parts, std::string_view body,
                          int32_t number, std::time_t when) {
  return header_image(parts, when) + control_lines(parts, number, when) + std::string(body);
}

std::string request_body() {
  return std::string("Thank you for the file.\r\r") + kTearLine + "\r";
}

std::string notice_body(std::string_view text_line) {
  std::string line(text_line.substr(0, std::min(text_line.size(), kNoticeLineWidth)));
  line.resize(kNoticeLineWidth, ' ');
  return std::string("The file mentioned on the subject line has arrived on this system\r"
                     "and is ready to download at your convenience.\r\r") +
         line + "\r\r" + kTearLine + "\r";
}

MessageParts request_parts(std::string_view own_address, const RequestMessage& request) {
  MessageParts parts;
  parts.to_name = kRequestToName;
  parts.subject = request.file_name;
  parts.own = parse_fido_address(own_address);
  parts.destination = parse_fido_address(request.destination);
  parts.attribute = kPrivate | kKillSent | kLocal | kFileRequest | (request.hold ? kHold : kCrash);
  return parts;
}

MessageParts notice_parts(std::string_view own_address, const NoticeMessage& notice) {
  MessageParts parts;
  parts.to_name = notice.recipient;
  parts.subject = notice.file_name;
  parts.own = parse_fido_address(own_address);
  parts.destination = parts.own;
  parts.attribute = kPrivate | kLocal;
  return parts;
}

// The directory text with its closing separator.
std::string directory_prefix(std::string_view directory) {
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  return prefix;
}

// Creates `path_text` exclusively and writes the image: the header first,
// which must go out whole, then the rest. A short write leaves a message no
// reader can trust, so the partial file is removed. *taken is set when the
// name existed already (another program got there first): nothing has been
// written then. Used only where the directory cannot give a file a second
// name (see publish_message): a reader may then see the file while it grows.
StoredMessageStatus write_image(const std::string& path_text, const std::string& image,
                                bool* taken) {
  *taken = false;
  dos::File file;
  if (!dos::open_file(path_text, dos::OpenMode::kCreateNew, dos::Share::kDenyNone, &file)) {
    *taken = errno == EEXIST;
    return StoredMessageStatus::kCreateFailed;
  }
  bool complete = dos::write_at(file, image.data(), kHeaderSize, 0) == ssize_t(kHeaderSize);
  size_t rest = image.size() - kHeaderSize;
  complete = complete &&
             dos::write_at(file, image.data() + kHeaderSize, rest, kHeaderSize) == ssize_t(rest);
  dos::close_file(&file);
  if (!complete) {
    dos::remove_file(path_text);
    return StoredMessageStatus::kWriteFailed;
  }
  return StoredMessageStatus::kOk;
}

// ------------------------------------------------ the message's working copy
//
// A message is made whole under a working name first and then given its
// number as a second name (a hard link, which fails when the number is
// taken), so a reader scanning for *.MSG finds each message whole or not
// at all, whenever the writer is stopped. The working name is
// "~FREQMSG-<process>-<count>.TMP": no *.MSG pattern matches it. The
// writer holds a lock on its working copy from its creation until the
// name is removed; a copy left by a killed writer is removed by a later
// writer once it is old and nobody holds its lock.

constexpr const char* kWorkingPrefix = "~FREQMSG-";
constexpr const char* kWorkingSuffix = ".TMP";
// A working copy younger than this is never taken for a dead writer's,
// whatever its lock says (its writer may not have locked it yet).
constexpr int64_t kWorkingCopyDeadSeconds = 60;

struct WorkingCopy {
  std::string path;
  dos::File file;
};

bool is_working_copy_name(std::string_view name) {
  const std::string_view prefix = kWorkingPrefix, suffix = kWorkingSuffix;
  if (name.size() <= prefix.size() + suffix.size() ||
      !dos::equal_ignore_case(name.substr(0, prefix.size()), prefix) ||
      !dos::equal_ignore_case(name.substr(name.size() - suffix.size()), suffix)) {
    return false;
  }
  std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return false;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  return true;
}

// Removes the working copies of killed writers in the directory of
// `prefix`: once per directory and process, on its first message there.
void remove_dead_working_copies(const std::string& prefix) {
  static std::vector<std::string> cleaned;
  if (std::find(cleaned.begin(), cleaned.end(), prefix) != cleaned.end()) return;
  cleaned.push_back(prefix);
  dos::FindHandle handle;
  dos::FindEntry entry;
  const std::time_t now = dos::now();
  for (bool found = dos::find_first(prefix + kWorkingPrefix + "*" + kWorkingSuffix, dos::kHidden,
                                    &handle, &entry);
       found; found = dos::find_next(&handle, &entry)) {
    if (!is_working_copy_name(entry.name) || now - entry.mtime < kWorkingCopyDeadSeconds) {
      continue;
    }
    dos::File file;
    if (!dos::open_file(prefix + entry.name, dos::OpenMode::kReadFile, dos::Share::kNoFlock,
                        &file)) {
      continue;
    }
    // A shared lock is had only when its writer, which holds the
    // exclusive one, is gone.
    if (dos::try_lock(file, 0, 1, dos::LockKind::kShared)) dos::remove_file(prefix + entry.name);
    dos::close_file(&file);
  }
}

bool open_working_copy(const std::string& prefix, WorkingCopy* copy) {
  static unsigned count = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    copy->path = prefix + kWorkingPrefix + std::to_string(dos::process_number()) + "-" +
                 std::to_string(++count) + kWorkingSuffix;
    if (dos::open_file(copy->path, dos::OpenMode::kCreateNew, dos::Share::kNoFlock,
                       &copy->file)) {
      dos::try_lock(copy->file, 0, 1, dos::LockKind::kExclusive);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void discard_working_copy(WorkingCopy* copy) {
  dos::remove_file(copy->path);
  dos::close_file(&copy->file);
}

// The whole image in the working copy, on disk before it gets its number.
bool fill_working_copy(const WorkingCopy& copy, const std::string& image) {
  return dos::write_at(copy.file, image.data(), image.size(), 0) == ssize_t(image.size()) &&
         dos::truncate_file(copy.file, int64_t(image.size())) && dos::sync_file(copy.file);
}

// A file system that cannot give a file a second name (FAT, some network
// shares) refuses the link with one of these.
bool link_unsupported(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// Numbers taken by others one after another are passed over up to this
// many times; a directory filling faster than that is given up on.
constexpr int kNumberAttempts = 10000;

// Writes each candidate's image (the MSGID number depends on the message
// number) into the working copy and links it to the candidate's name,
// passing over numbers another program holds.
StoredMessageStatus publish_message(const std::string& prefix, const MessageParts& parts,
                                    std::string_view body, std::time_t when,
                                    int32_t first_number, int32_t* number) {
  WorkingCopy copy;
  if (!open_working_copy(prefix, &copy)) return StoredMessageStatus::kCreateFailed;
  int32_t candidate = first_number;
  for (int attempt = 0; attempt < kNumberAttempts; ++attempt, ++candidate) {
    *number = candidate;
    const std::string image = message_image(parts, body, candidate, when);
    if (!fill_working_copy(copy, image)) {
      discard_working_copy(&copy);
      return StoredMessageStatus::kWriteFailed;
    }
    const std::string path = prefix + std::to_string(candidate) + ".MSG";
    if (dos::link_file(copy.path, path)) {
      discard_working_copy(&copy);
      return StoredMessageStatus::kOk;
    }
    const int error = errno;
    if (link_unsupported(error)) {
      discard_working_copy(&copy);
      bool taken = false;
      StoredMessageStatus status = write_image(path, image, &taken);
      if (!taken) return status;
      continue;  // the number is taken: the next one, written in place
    }
    if (error != EEXIST || candidate == std::numeric_limits<int32_t>::max()) {
      discard_working_copy(&copy);
      return StoredMessageStatus::kCreateFailed;
    }
  }
  discard_working_copy(&copy);
  return StoredMessageStatus::kCreateFailed;
}

StoredMessageStatus store_from(std::string_view directory, const MessageParts& parts,
                               std::string_view body, std::time_t when, int32_t first_number,
                               int32_t* number) {
  *number = 0;
  if (directory.empty() || first_number < 1) return StoredMessageStatus::kCreateFailed;
  const std::string prefix = directory_prefix(directory);
  remove_dead_working_copies(prefix);
  return publish_message(prefix, parts, body, when, first_number, number);
}

StoredMessageStatus store(std::string_view directory, const MessageParts& parts,
                          std::string_view body, std::time_t when, int32_t* number) {
  *number = 0;
  if (directory.empty()) return StoredMessageStatus::kCreateFailed;
  int32_t highest = highest_message_number(directory);
  if (highest == std::numeric_limits<int32_t>::max()) return StoredMessageStatus::kCreateFailed;
  return store_from(directory, parts, body, when, highest + 1, number);
}

}  // namespace

std::string message_date_text(const std::tm& local) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  int year = ((local.tm_year + 1900) % 100 + 100) % 100;
  return format("%02d %s %02d %02d:%02d:%02d", local.tm_mday, kMonths[month], year,
                local.tm_hour, local.tm_min, local.tm_sec);
}

std::string stored_message_path(std::string_view directory, int32_t number) {
  return directory_prefix(directory) + std::to_string(number) + ".MSG";
}

int32_t highest_message_number(std::string_view directory) {
  if (directory.empty()) return 0;  // no directory configured: nothing to scan
  std::string pattern = directory_prefix(directory) + "*.MSG";
  constexpr unsigned kEveryEntry = dos::kHidden | dos::kSystem | dos::kDirectory;
  dos::FindHandle handle;
  dos::FindEntry entry;
  int64_t highest = 0;
  for (bool found = dos::find_first(pattern, kEveryEntry, &handle, &entry); found;
       found = dos::find_next(&handle, &entry)) {
    highest = std::max(highest, dos::leading_number(entry.name));
  }
  return int32_t(std::min<int64_t>(highest, std::numeric_limits<int32_t>::max()));
}

std::string request_message_image(std::string_view own_address, const RequestMessage& request,
                                  int32_t number, std::time_t when) {
  return message_image(request_parts(own_address, request), request_body(), number, when);
}

std::string notice_message_image(std::string_view own_address, const NoticeMessage& notice,
                                 int32_t number, std::time_t when) {
  return message_image(notice_parts(own_address, notice), notice_body(notice.text_line),
                       number, when);
}

StoredMessageStatus store_request_message(std::string_view own_address,
                                          std::string_view directory,
                                          const RequestMessage& request, std::time_t when,
                                          int32_t* number) {
  return store(directory, request_parts(own_address, request), request_body(), when, number);
}

StoredMessageStatus store_request_message_from(std::string_view own_address,
                                               std::string_view directory,
                                               const RequestMessage& request,
                                               std::time_t when, int32_t first_number,
                                               int32_t* number) {
  return store_from(directory, request_parts(own_address, request), request_body(), when,
                    first_number, number);
}

StoredMessageStatus store_notice_message(std::string_view own_address,
                                         std::string_view directory,
                                         const NoticeMessage& notice, std::time_t when,
                                         int32_t* number) {
  return store(directory, notice_parts(own_address, notice), notice_body(notice.text_line),
               when, number);
}

const char* stored_message_failure_text(MessageProgram program, StoredMessageStatus status) {
  bool utility = program == MessageProgram::kImportUtility;
  switch (status) {
    case StoredMessageStatus::kOk:
      return "";
    case StoredMessageStatus::kCreateFailed:
      return utility ? "\nI was unable to create message file!\n"
                     : "I was unable to create message file!\n";
    case StoredMessageStatus::kWriteFailed:
      return utility ? "\nI was unable to write message file!\n"
                     : "I was unable to write message file!\n";
  }
  return "";
}

StoredMessageStatus write_stored_message(const PathsRecord& paths, std::string_view directory,
                                         const RequestMessage& request) {
  int32_t number = 0;
  return store_request_message(paths.own_address, directory, request, dos::now(), &number);
}

StoredMessageStatus write_stored_message(const PathsRecord& paths, std::string_view directory,
                                         const NoticeMessage& notice) {
  int32_t number = 0;
  return store_notice_message(paths.own_address, directory, notice, dos::now(), &number);
}

bool read_stored_message_names(std::string_view path_text, StoredMessageNames* names) {
  std::string header(kHeaderSize, '\0');
  dos::File file;
  if (!dos::open_file(path_text, dos::OpenMode::kReadFile, dos::Share::kNoFlock, &file))
    return false;
  const bool whole = dos::read_at(file, header.data(), header.size(), 0) == ssize_t(header.size());
  dos::close_file(&file);
  if (!whole) return false;
  names->to_name = std::string(c_text_at(header, field::kToName, kNameWidth));
  names->subject = std::string(c_text_at(header, field::kSubject, kSubjectWidth));
  return true;
}
