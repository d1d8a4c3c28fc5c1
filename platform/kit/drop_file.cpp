// Drop-file parsers. Each text format is read as numbered lines; the table
// of each parser names the lines it uses, counted from 1 as the formats'
// own descriptions count them.
#include "platform/kit/drop_file.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/bytes/byte_order.h"
#include "platform/dos/dos.h"

namespace kit {
namespace {

constexpr size_t kMaxDropFileBytes = 64 * 1024;
constexpr int kDefaultScreenLength = 24;
constexpr int kMaxScreenLength = 999;
constexpr int kMaxMinutes = 32767;

using Lines = std::vector<std::string_view>;

// Splits at LF; a CR before the LF and trailing blanks are cut.
Lines split_lines(std::string_view bytes) {
  Lines lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' ||
                             line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Line `number` counted from 1; empty when the file is shorter.
std::string_view line_at(const Lines& lines, size_t number) {
  return number <= lines.size() ? lines[number - 1] : std::string_view();
}

// Reads the leading decimal number of a text ("2400 BAUD,N,8,1", "86220.00",
// "COM2" after the prefix is cut). False when it does not start with one.
bool leading_number(std::string_view text, long* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  long number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (number < 100000000) number = number * 10 + (text[i] - '0');
  }
  *value = negative ? -number : number;
  return true;
}

// A node number of the drop file; 0 for none or one out of range.
int node_number(std::string_view text) {
  long number = 0;
  if (!leading_number(text, &number) || number < 1 || number > 65535) return 0;
  return static_cast<int>(number);
}

int clamp_minutes(long minutes) {
  if (minutes < 0) return 0;
  return minutes > kMaxMinutes ? kMaxMinutes : static_cast<int>(minutes);
}

int checked_screen_length(long lines) {
  if (lines < 2 || lines > kMaxScreenLength) return kDefaultScreenLength;
  return static_cast<int>(lines);
}

// "COM2", "COM2:" -> 2; "COM0" and anything else -> 0.
int com_port_number(std::string_view text) {
  if (text.size() < 4 || !dos::equal_ignore_case(text.substr(0, 3), "COM"))
    return 0;
  long number = 0;
  if (!leading_number(text.substr(3), &number) || number < 0 || number > 255)
    return 0;
  return static_cast<int>(number);
}

// Printable bytes only, and something left after trimming.
bool usable_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool has_nul(std::string_view bytes) {
  return bytes.find('\0') != std::string_view::npos;
}

DropStatus failure(std::string message) { return DropStatus{false, message}; }

DropStatus set_name(std::string_view name, DropInfo* info) {
  if (name.size() > kMaxCallerName) name = name.substr(0, kMaxCallerName);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (!usable_name(name)) return failure("no usable caller name");
  info->caller_name.assign(name);
  return DropStatus{true, ""};
}

// Reads a required number; `what` names it in the failure message.
bool required_number(const Lines& lines, size_t number, long* value,
                     DropStatus* status) {
  if (leading_number(line_at(lines, number), value)) return true;
  status->ok = false;
  status->message = "line " + std::to_string(number) + " is not a number";
  return false;
}

void set_link(long baud, int port, DropInfo* info) {
  info->baud_rate = baud < 0 ? 0 : baud;
  info->port = port;
  info->comm = info->baud_rate == 0 ? CommType::kLocal : CommType::kSerial;
  if (info->comm == CommType::kLocal) info->port = 0;
}

DropStatus check_lines(const Lines& lines, size_t needed, std::string_view bytes) {
  if (has_nul(bytes)) return failure("holds binary data, not text lines");
  if (lines.size() < needed)
    return failure("has " + std::to_string(lines.size()) + " lines, needs " +
                   std::to_string(needed));
  return DropStatus{true, ""};
}

// The start every text format shares: lines split, their count checked,
// the required numbers read (line number, where to put it).
DropStatus read_text(std::string_view bytes, size_t needed,
                     std::initializer_list<std::pair<size_t, long*>> numbers,
                     Lines* lines) {
  *lines = split_lines(bytes);
  DropStatus status = check_lines(*lines, needed, bytes);
  for (auto [number, value] : numbers) {
    if (!status.ok) break;
    required_number(*lines, number, value, &status);
  }
  return status;
}

// DOOR32.SYS: 1 comm type (0 local, 1 serial, 2 telnet), 2 handle, 3 baud,
// 6 real name, 7 alias, 9 minutes left, 10 emulation (0 ASCII, 1 ANSI, ...),
// 11 node number.
DropStatus parse_door32(std::string_view bytes, DropInfo* info) {
  long comm = 0, handle = 0, baud = 0, minutes = 0, emulation = 0;
  Lines lines;
  DropStatus status = read_text(
      bytes, 9, {{1, &comm}, {2, &handle}, {3, &baud}, {9, &minutes}}, &lines);
  if (!status.ok) return status;
  if (comm < 0 || comm > 2) return failure("line 1: unknown comm type");
  std::string_view name = line_at(lines, 6);
  if (name.empty()) name = line_at(lines, 7);
  status = set_name(name, info);
  if (!status.ok) return status;
  if (comm == 0) {
    set_link(0, 0, info);
  } else {
    set_link(baud > 0 ? baud : 38400, 0, info);
    if (comm == 2) {
      info->comm = CommType::kSocket;
      info->handle = handle >= 0 && handle < 65536 ? static_cast<int>(handle) : -1;
    }
  }
  info->minutes_left = clamp_minutes(minutes);
  info->ansi = leading_number(line_at(lines, 10), &emulation) && emulation >= 1;
  info->node = node_number(line_at(lines, 11));
  return DropStatus{true, ""};
}

// DOOR.SYS: 1 "COMn:", 2 baud, 4 node number, 10 name, 19 minutes left,
// 20 "GR" for graphics, 21 page length.
DropStatus parse_door_sys(std::string_view bytes, DropInfo* info) {
  long baud = 0, minutes = 0, length = kDefaultScreenLength;
  Lines lines;
  DropStatus status = read_text(bytes, 20, {{2, &baud}, {19, &minutes}}, &lines);
  if (!status.ok) return status;
  status = set_name(line_at(lines, 10), info);
  if (!status.ok) return status;
  int port = com_port_number(line_at(lines, 1));
  set_link(port == 0 ? 0 : baud, port, info);
  info->minutes_left = clamp_minutes(minutes);
  info->ansi = dos::equal_ignore_case(line_at(lines, 20), "GR");
  info->node = node_number(line_at(lines, 4));
  if (leading_number(line_at(lines, 21), &length))
    info->screen_length = checked_screen_length(length);
  return DropStatus{true, ""};
}

// DORINFO1.DEF: 4 "COMn", 5 "2400 BAUD,N,8,1", 7 first name, 8 last name,
// 10 graphics (0 ASCII, 1 ANSI, ...), 12 minutes left.
DropStatus parse_dorinfo(std::string_view bytes, DropInfo* info) {
  long baud = 0, minutes = 0, graphics = 0;
  Lines lines;
  DropStatus status = read_text(bytes, 12, {{5, &baud}, {12, &minutes}}, &lines);
  if (!status.ok) return status;
  std::string name(line_at(lines, 7));
  std::string_view last = line_at(lines, 8);
  if (!last.empty()) name.append(" ").append(last);
  status = set_name(name, info);
  if (!status.ok) return status;
  int port = com_port_number(line_at(lines, 4));
  set_link(port == 0 ? 0 : baud, port, info);
  info->minutes_left = clamp_minutes(minutes);
  info->ansi = leading_number(line_at(lines, 10), &graphics) && graphics >= 1;
  return DropStatus{true, ""};
}

// CHAIN.TXT: 2 handle, 3 real name, 10 screen rows, 14 ANSI (1/0),
// 15 remote (1/0), 16 seconds left, 21 baud or "KB" when local, 22 COM port.
DropStatus parse_chain(std::string_view bytes, DropInfo* info) {
  long seconds = 0, rows = kDefaultScreenLength, ansi = 0, remote = 0, baud = 0,
       port = 0;
  Lines lines;
  DropStatus status = read_text(bytes, 21, {{16, &seconds}}, &lines);
  if (!status.ok) return status;
  std::string_view name = line_at(lines, 3);
  if (name.empty()) name = line_at(lines, 2);
  status = set_name(name, info);
  if (!status.ok) return status;
  leading_number(line_at(lines, 15), &remote);
  leading_number(line_at(lines, 22), &port);
  if (remote == 0 || !leading_number(line_at(lines, 21), &baud)) baud = 0;
  set_link(baud, port > 0 && port < 256 ? static_cast<int>(port) : 0, info);
  info->minutes_left = clamp_minutes(seconds / 60);
  info->ansi = leading_number(line_at(lines, 14), &ansi) && ansi == 1;
  if (leading_number(line_at(lines, 10), &rows))
    info->screen_length = checked_screen_length(rows);
  return DropStatus{true, ""};
}

// SFDOORS.DAT: 2 name, 5 baud (0 local), 6 COM port, 7 minutes left,
// 10 "TRUE" when the caller uses ANSI.
DropStatus parse_sfdoors(std::string_view bytes, DropInfo* info) {
  long baud = 0, port = 0, minutes = 0;
  Lines lines;
  DropStatus status = read_text(bytes, 10, {{5, &baud}, {7, &minutes}}, &lines);
  if (!status.ok) return status;
  status = set_name(line_at(lines, 2), info);
  if (!status.ok) return status;
  leading_number(line_at(lines, 6), &port);
  set_link(baud, port > 0 && port < 256 ? static_cast<int>(port) : 0, info);
  info->minutes_left = clamp_minutes(minutes);
  info->ansi = dos::equal_ignore_case(line_at(lines, 10), "TRUE");
  return DropStatus{true, ""};
}

// CALLINFO.BBS: 1 name, 2 speed code (1 300, 2 1200, 0 2400, 3 9600,
// 4 19200, 5 local), 5 minutes left, 6 "COLOR" or "MONO", 23 lines per page,
// 28 "LOCAL" or "REMOTE", 29 "COMn", 31 port speed.
DropStatus parse_callinfo(std::string_view bytes, DropInfo* info) {
  long code = 0, minutes = 0, length = 0, port_speed = 0;
  Lines lines;
  DropStatus status = read_text(bytes, 6, {{2, &code}, {5, &minutes}}, &lines);
  if (!status.ok) return status;
  status = set_name(line_at(lines, 1), info);
  if (!status.ok) return status;
  static const long kSpeeds[] = {2400, 300, 1200, 9600, 19200};
  long baud = 0;
  if (code >= 0 && code <= 4) baud = kSpeeds[code];
  else if (code != 5 && leading_number(line_at(lines, 31), &port_speed))
    baud = port_speed;
  if (dos::equal_ignore_case(line_at(lines, 28), "LOCAL")) baud = 0;
  set_link(baud, com_port_number(line_at(lines, 29)), info);
  info->minutes_left = clamp_minutes(minutes);
  info->ansi = dos::equal_ignore_case(line_at(lines, 6), "COLOR");
  if (leading_number(line_at(lines, 23), &length))
    info->screen_length = checked_screen_length(length);
  return DropStatus{true, ""};
}

// EXITINFO.BBS, little-endian binary record: word BaudRate at 0; the system
// record (168 bytes) and time log (71 bytes) follow; the user record starts
// at 241 with Name as a Pascal string[35]; in it, Attribute (bit 3: ANSI) at
// 360, Elapsed (minutes used today) at 387, ScreenLength at 389; after the
// user record and event record, TmLimit (minutes allowed) at 435.
constexpr size_t kExitinfoName = 241;
constexpr size_t kExitinfoAttribute = 360;
constexpr size_t kExitinfoElapsed = 387;
constexpr size_t kExitinfoScreenLength = 389;
constexpr size_t kExitinfoTimeLimit = 435;
constexpr size_t kExitinfoMinimum = kExitinfoTimeLimit + 2;

unsigned word_at(std::string_view bytes, size_t offset) {
  return le::load_u16(bytes.data() + offset);
}

DropStatus parse_exitinfo(std::string_view bytes, DropInfo* info) {
  if (bytes.size() < kExitinfoMinimum)
    return failure("is " + std::to_string(bytes.size()) +
                   " bytes long, needs at least " +
                   std::to_string(kExitinfoMinimum));
  size_t length = static_cast<uint8_t>(bytes[kExitinfoName]);
  if (length > kMaxCallerName) return failure("no usable caller name");
  DropStatus status = set_name(bytes.substr(kExitinfoName + 1, length), info);
  if (!status.ok) return status;
  set_link(word_at(bytes, 0), 0, info);
  int elapsed = static_cast<int16_t>(word_at(bytes, kExitinfoElapsed));
  info->minutes_left = clamp_minutes(
      static_cast<long>(word_at(bytes, kExitinfoTimeLimit)) -
      (elapsed > 0 ? elapsed : 0));
  info->ansi = (static_cast<uint8_t>(bytes[kExitinfoAttribute]) & 0x08) != 0;
  info->screen_length =
      checked_screen_length(word_at(bytes, kExitinfoScreenLength));
  return DropStatus{true, ""};
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.find_last_of("/\\:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// DORINFOx.DEF names its node in x: 1-9, then A-Z for 10-35.
int dorinfo_node(std::string_view name) {
  char x = dos::ascii_upper(name.size() > 7 ? name[7] : '\0');
  if (x >= '1' && x <= '9') return x - '0';
  if (x >= 'A' && x <= 'Z') return 10 + (x - 'A');
  return 0;
}

// Reads at most kMaxDropFileBytes of a file named by a path text.
bool read_small_file(std::string_view path_text, std::string* bytes,
                     std::string* message) {
  dos::File file;
  // A regular file only: a named pipe would hold the start until a writer came.
  if (!dos::open_file(path_text, dos::OpenMode::kReadFile, dos::Share::kNoFlock,
                      &file)) {
    *message = std::strerror(errno);
    return false;
  }
  bytes->resize(kMaxDropFileBytes);
  ssize_t count = dos::read_at(file, bytes->data(), bytes->size(), 0);
  int error = errno;
  dos::close_file(&file);
  if (count < 0) {
    *message = std::strerror(error);
    return false;
  }
  bytes->resize(static_cast<size_t>(count));
  if (count == 0) {
    *message = "the file is empty";
    return false;
  }
  return true;
}

DropStatus read_named(std::string_view path_text, DropInfo* info) {
  std::string where(path_text);
  DropFormat format = format_from_name(base_name(path_text));
  if (format == DropFormat::kUnknown)
    return failure("drop file " + where + ": not a known drop-file name");
  std::string bytes, message;
  if (!read_small_file(path_text, &bytes, &message))
    return failure("drop file " + where + ": " + message);
  DropInfo parsed;
  DropStatus status = parse_drop_file(format, bytes, &parsed);
  if (!status.ok) return failure("drop file " + where + ": " + status.message);
  if (format == DropFormat::kDorinfo) parsed.node = dorinfo_node(base_name(path_text));
  *info = parsed;
  return status;
}

// The first drop file of the search order found in `directory` ("" for the
// current one).
DropStatus search_directory(const std::string& directory, DropInfo* info) {
  for (const char* name : kDropFileSearchOrder) {
    std::string path = directory.empty() ? name : directory + "/" + name;
    if (dos::file_exists(path)) return read_named(path, info);
  }
  std::string where = directory.empty() ? "the current directory" : directory;
  return failure("no drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, "
                 "EXITINFO.BBS, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS) in " +
                 where);
}

}  // namespace

const char* const kDropFileSearchOrder[7] = {
    "DOOR32.SYS",   "DOOR.SYS",    "DORINFO1.DEF", "EXITINFO.BBS",
    "CHAIN.TXT",    "SFDOORS.DAT", "CALLINFO.BBS"};

DropFormat format_from_name(std::string_view file_name) {
  std::string upper = dos::ascii_upper(file_name);
  if (upper == "DOOR32.SYS") return DropFormat::kDoor32Sys;
  if (upper == "DOOR.SYS") return DropFormat::kDoorSys;
  // DORINFOx.DEF: the BBS numbers the file by node (1-9, A-Z).
  if (upper.size() == 12 && upper.compare(0, 7, "DORINFO") == 0 &&
      upper.compare(8, 4, ".DEF") == 0)
    return DropFormat::kDorinfo;
  if (upper == "EXITINFO.BBS") return DropFormat::kExitinfo;
  if (upper == "CHAIN.TXT") return DropFormat::kChainTxt;
  if (upper == "SFDOORS.DAT") return DropFormat::kSfdoors;
  if (upper == "CALLINFO.BBS") return DropFormat::kCallinfo;
  return DropFormat::kUnknown;
}

DropStatus parse_drop_file(DropFormat format, std::string_view bytes,
                           DropInfo* info) {
  *info = DropInfo{};
  info->format = format;
  if (bytes.empty()) return failure("the file is empty");
  switch (format) {
    case DropFormat::kDoor32Sys: return parse_door32(bytes, info);
    case DropFormat::kDoorSys: return parse_door_sys(bytes, info);
    case DropFormat::kDorinfo: return parse_dorinfo(bytes, info);
    case DropFormat::kExitinfo: return parse_exitinfo(bytes, info);
    case DropFormat::kChainTxt: return parse_chain(bytes, info);
    case DropFormat::kSfdoors: return parse_sfdoors(bytes, info);
    case DropFormat::kCallinfo: return parse_callinfo(bytes, info);
    case DropFormat::kUnknown: break;
  }
  return failure("unknown drop-file format");
}

DropStatus read_drop_file(std::string_view path_text, DropInfo* info) {
  if (path_text.empty()) return search_directory("", info);
  if (dos::is_directory(path_text)) {
    std::string host;
    if (!dos::host_path(path_text, &host))
      return failure("drop file " + std::string(path_text) + ": no such drive");
    return search_directory(host, info);
  }
  return read_named(path_text, info);
}

}  // namespace kit
