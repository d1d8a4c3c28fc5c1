// The sysop's text form of MOXEL_10.PTH and MOXEL_10.DAT, read and written
// by freqcfg:
//
//   [paths]
//   msgbase_type = 3
//   netmail_dir = C:\BBS\NETMAIL\  (directories end with a backslash)
//   ...
//   [area 1]                      ; N = slot + 1, 1 to 200
//   filelist_name = NODE1.LST
//   address = 2:240/100
//   description = Main hub
//   hold_flag = N
//
// A line whose first non-blank byte is ';' is a comment; ';' elsewhere is
// part of the value. Values are taken as written after trimming blanks
// (space, tab) at both ends, and a bare value holds printable ASCII only.
// A text that a bare value cannot carry (a control byte, a byte above 0x7E,
// a blank at either end, a leading double quote) is written in double
// quotes, where "\\" stands for one backslash and "\xHH" for the byte HH;
// every other byte inside the quotes stands for itself.
//
// format_config_text(parse_config_text(t)) == t for every t that
// format_config_text produced, and the files written from parsed text hold
// exactly the bytes of the files the text was shown from when those were
// written by freqcfg.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/network_list.h"
#include "common/paths_record.h"

struct ConfigText {
  PathsRecord paths;
  std::vector<NetworkEntry> areas;  // slots in use, ascending slot, unique
};

// Parses `text`; on a problem fills *error with "FILE:LINE: problem (limit)"
// (FILE is `file_name`) and returns false, leaving *config unspecified.
bool parse_config_text(std::string_view text, std::string_view file_name,
                       ConfigText* config, std::string* error);

// parse_config_text, then the values the programs would refuse later:
// msgbase_type other than 1, 2 or 3 (or missing), own_address that is not
// zone:net/node[.point] (or missing), an area address that is neither empty
// nor [zone:]net/node[.point]; zone 1..4095, net, node, point 0..65535.
// The error names the line that gave the value (the [paths] line for a key
// left out).
bool parse_checked_config_text(std::string_view text, std::string_view file_name,
                               ConfigText* config, std::string* error);

// The text of `config`: [paths], then one [area N] per entry.
std::string format_config_text(const ConfigText& config);

// What the door sees in the two files: the paths record and, for each slot
// 0 to 199, the entry a lookup finds when it is in use. Records the door
// never finds (hidden by a later record for the same slot, slot outside
// 0 to 199) are described in *notes, one text each.
ConfigText config_from_files(const PathsRecord& paths, const NetworkList& list,
                             std::vector<std::string>* notes);

// The 200-record MOXEL_10.DAT of `config`: records in slot order, slots
// not listed carry "AREA NOT IN USE" and empty texts.
std::string network_file_image(const ConfigText& config);
