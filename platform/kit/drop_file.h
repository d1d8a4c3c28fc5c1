// BBS drop files: finding one and reading the caller's details out of it.
//
// Seven formats are understood: DOOR32.SYS, DOOR.SYS, DORINFO1.DEF,
// EXITINFO.BBS, CHAIN.TXT, SFDOORS.DAT and CALLINFO.BBS. All but EXITINFO.BBS
// are text files of one value per line (CR LF or LF ends); EXITINFO.BBS is
// the binary record of the QuickBBS/RemoteAccess family.
//
// The parsers take the file's bytes and never touch the host, so they can
// be driven by any byte string; every field they fill is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

enum class DropFormat {
  kUnknown,
  kDoor32Sys,
  kDoorSys,
  kDorinfo,
  kExitinfo,
  kChainTxt,
  kSfdoors,
  kCallinfo,
};

// How the caller is connected, as the drop file tells it.
enum class CommType {
  kLocal,   // the sysop at the keyboard (baud rate 0, COM0, comm type 0)
  kSerial,  // a serial port (number in `port`)
  kSocket,  // an inherited telnet socket (handle in `handle`)
};

inline constexpr size_t kMaxCallerName = 35;  // longest name kept

struct DropInfo {
  DropFormat format = DropFormat::kUnknown;
  std::string caller_name;    // at most kMaxCallerName bytes, trimmed
  long baud_rate = 0;         // 0 for a local session
  int screen_length = 24;     // lines; 24 when the format has none
  int minutes_left = 0;
  bool ansi = false;
  CommType comm = CommType::kLocal;
  int port = 0;               // COM port number (1 = COM1), 0 when none
  int handle = -1;            // DOOR32.SYS comm or socket handle, -1 none
  int node = 0;               // the BBS node (1..65535), 0 when not given
};

// Outcome of reading a drop file; `message` explains a failure to the sysop.
struct DropStatus {
  bool ok = false;
  std::string message;
};

// The format named by a file name (the base name, any letter case); kUnknown
// for a name that is none of the seven.
DropFormat format_from_name(std::string_view file_name);

// Parses `bytes` as the given format. Fails on a file too short to hold
// the caller's name and time, or with no usable name.
DropStatus parse_drop_file(DropFormat format, std::string_view bytes,
                           DropInfo* info);

// The names looked for, in order, when no path is given.
extern const char* const kDropFileSearchOrder[7];

// Finds and reads the drop file: `path_text` when not empty (its format
// taken from its base name), or else the first of kDropFileSearchOrder that
// exists in the current directory (names matched without regard to case).
DropStatus read_drop_file(std::string_view path_text, DropInfo* info);

}  // namespace kit
