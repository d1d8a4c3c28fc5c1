// freqcfg: shows MOXEL_10.PTH and MOXEL_10.DAT as text and writes them from
// text, for hosts where the DOS configuration program does not run.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "tools/freqcfg/config_text.h"
#include "common/network_list.h"
#include "common/paths_record.h"
#include "platform/dos/dos.h"
#include "tools/freqcfg/config_files.h"

namespace {

// These values are the process exit status that scripts test, and kUsage documents them, so the
// numbers and that text must change together. kFileError covers files and directories that cannot
// be read, found or written, and kBadInput covers both a refused text and a wrong command line.
constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kBadInput = 2;

// A configuration text is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxTextSize = 4 * 1024 * 1024;
// The largest network list show reads (about 30 000 records).
constexpr size_t kMaxListSize = 4 * 1024 * 1024;

// Serves as help and as the second half of each usage error. It restates limits that are enforced
// elsewhere (lengths, number ranges, 200 areas, exit statuses), so a change to one of those needs
// a change here too.
const char kUsage[] =
    "usage: freqcfg show [DIR]\n"
    "       freqcfg write FILE [DIR]\n"
    "       freqcfg --help | --version\n"
    "\n"
    "show prints MOXEL_10.PTH and MOXEL_10.DAT of DIR (default: the current\n"
    "directory) as text; write replaces both files in DIR with the files\n"
    "described by the text in FILE. DIR may be a DOS path (C:\\BBS\\) when\n"
    "FREQ_DRIVE_C names the directory of drive C.\n"
    "\n"
    "Text format:\n"
    "  [paths]          msgbase_type, msgbase_path, netmail_dir, inbound_dir,\n"
    "                   download_dir, filelist_dir, log_file, hudson_board,\n"
    "                   own_address, pastdue_days, daily_limit\n"
    "  [area N]         N = 1 to 200, one section per area in use:\n"
    "                   filelist_name, address, description, hold_flag\n"
    "  key = value      one per line; blanks around key and value are ignored;\n"
    "                   a key left out is empty (texts) or 0 (numbers)\n"
    "  ; comment        a line whose first non-blank character is ';'\n"
    "                   (';' inside a value is part of the value)\n"
    "Numbers are whole numbers from -32768 to 32767. Directory and file texts\n"
    "hold at most 80 bytes, own_address, filelist_name, address and\n"
    "description 40, hold_flag 3. write sets every area not listed to\n"
    "\"AREA NOT IN USE\" in a list of 200 records.\n"
    "write refuses what the programs would refuse later: a msgbase_type other\n"
    "than 1 (Hudson), 2 (JAM) or 3 (stored *.MSG messages), an own_address that\n"
    "is not zone:net/node[.point], an area address that is neither empty nor\n"
    "[zone:]net/node[.point] (zone 1 to 4095, net, node, point 0 to 65535).\n"
    "\n"
    "Bytes a plain value cannot carry: a value holding a control byte, a byte\n"
    "above 0x7E (PC characters such as 0x81 for u-umlaut), a blank at either\n"
    "end or a leading double quote is shown in double quotes, where \\xHH is\n"
    "the byte HH and \\\\ one backslash; all other bytes stand for themselves:\n"
    "  description = \"M\\x81ller's BBS \"  is M, byte 0x81, ller's BBS, blank\n"
    "  description = \"\"Best\" files\"    is \"Best\" files\n"
    "(the quotes around the value are its first and last character). Outside\n"
    "quotes a backslash is an ordinary byte, as in C:\\BBS\\INBOUND\\.\n"
    "show prints exactly what write reads back, and write of show's text\n"
    "gives the same files again when they were written by freqcfg; bytes\n"
    "that no reader uses (after a text's NUL, the link area of a record,\n"
    "records the door never finds) are not shown and are written as zero.\n"
    "\n"
    "Exit status: 0 done; 1 a file could not be read or written (show: no\n"
    "MOXEL_10.PTH in DIR); 2 bad input text (message FILE:LINE: problem\n"
    "(limit), nothing written) or bad usage.\n";

// Returns the exit status as well as printing, so that main can write "return usage_error(...)"
// for each bad command line.
int usage_error(const char* problem) {
  std::fprintf(stderr, "freqcfg: %s\n\n%s", problem, kUsage);
  return kBadInput;
}

// Flushing is part of the check: fwrite may only fill the stdio buffer, so an error such as a full
// disk can first appear at fflush. Without it show could report success for a truncated text.
bool print_all(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// Notes go to stderr and leave the exit status alone, so "freqcfg show > FILE" gives a text that
// write can read back.
void note(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "freqcfg: note: %s: %s\n", file.c_str(), text.c_str());
}

// An empty `dir` stands for the current directory. A missing paths file ends the command, while a
// missing list only means there are no areas.
int show(std::string_view dir) {
  const std::string paths_file = file_in_directory(dir, kPathsFileName);
  std::string bytes;
  int64_t size = 0;
  // At most one record is loaded into `bytes`, but `size` receives the length of the whole file,
  // which is how the check below notices surplus bytes. The error branches depend on errno as this
  // call left it, so nothing that could change it may come in between.
  if (!read_file_prefix(paths_file, kPathsRecordSize, &bytes, &size)) {
    if (errno == ENOENT) {
      std::fprintf(stderr,
                   "freqcfg: %s not found: no configuration in this directory "
                   "(make one with: freqcfg write FILE DIR)\n",
                   paths_file.c_str());
    } else {
      std::fprintf(stderr, "freqcfg: cannot read %s: %s\n", paths_file.c_str(),
                   std::strerror(errno));
    }
    return kFileError;
  }
  // A wrong length is reported but not refused. A file of 100 bytes gets the "does not cover"
  // wording, one of 600 the "after the first 528" wording, and both are decoded. The 528 in the
  // messages is a literal and has to follow kPathsRecordSize.
  if (size != int64_t(kPathsRecordSize)) {
    note(paths_file, std::to_string(size) + " bytes instead of 528; " +
                         (size < int64_t(kPathsRecordSize)
                              ? "the fields it does not cover read as empty or 0"
                              : "bytes after the first 528 are not read"));
  }
  // Decoded before the list is read, because that read reuses `bytes` and `size`.
  PathsRecord paths = decode_paths_record(bytes);

  const std::string list_file = file_in_directory(dir, kNetworkFileName);
  NetworkList list;
  if (!read_file_prefix(list_file, kMaxListSize, &bytes, &size)) {
    if (errno != ENOENT) {
      std::fprintf(stderr, "freqcfg: cannot read %s: %s\n", list_file.c_str(),
                   std::strerror(errno));
      return kFileError;
    }
    // `list` stays as constructed, so the text shows the paths with no area sections and the
    // status is still 0.
    note(list_file, "not found; no areas (the door creates it empty)");
  } else {
    // The oversize case comes first because the tail of such a file is not loaded, so a remark
    // about its last partial record would not describe what is shown.
    if (size > int64_t(kMaxListSize)) {
      note(list_file, "only the first " + std::to_string(kMaxListSize) +
                          " bytes are shown");
    } else if (size % int64_t(kNetworkEntrySize) != 0) {
      note(list_file, "the last " + std::to_string(size % int64_t(kNetworkEntrySize)) +
                          " bytes are a partial record, which the door ignores");
    }
    decode_network_list(bytes, &list);
  }

  std::vector<std::string> notes;
  ConfigText config = config_from_files(paths, list, &notes);
  for (const auto& text : notes) note(list_file, text);
  if (!print_all(format_config_text(config))) {
    std::fprintf(stderr, "freqcfg: cannot write the text: %s\n", std::strerror(errno));
    return kFileError;
  }
  return kOk;
}

// Both inputs, the text and then the directory, are checked before replace_files is called, so a
// refused text leaves the existing files untouched. When both are bad, the text is reported and
// the status is 2.
int write(const std::string& text_file, std::string_view dir) {
  std::string text;
  int64_t size = 0;
  // Asking for one byte more than the limit reveals an oversized file without loading all of it:
  // 4194304 bytes pass, while anything longer yields 4194305 and is refused below.
  if (!read_file_prefix(text_file, kMaxTextSize + 1, &text, &size)) {
    std::fprintf(stderr, "freqcfg: cannot read %s: %s\n", text_file.c_str(),
                 std::strerror(errno));
    return kFileError;
  }
  if (text.size() > kMaxTextSize) {
    std::fprintf(stderr, "%s:1: too large for a configuration text (at most %zu bytes)\n",
                 text_file.c_str(), kMaxTextSize);
    return kBadInput;
  }
  ConfigText config;
  std::string error;
  if (!parse_checked_config_text(text, text_file, &config, &error)) {
    // The message already starts with FILE:LINE, so it gets no "freqcfg: " prefix.
    std::fprintf(stderr, "%s\n", error.c_str());
    return kBadInput;
  }
  // The "." is only for this check and its message; replace_files gets `dir` as given, possibly
  // empty.
  const std::string dir_text = dir.empty() ? "." : std::string(dir);
  if (!dos::is_directory(dir_text)) {
    std::fprintf(stderr, "freqcfg: %s is not a directory\n", dir_text.c_str());
    return kFileError;
  }
  // Name and content are paired by index, so both arrays must keep the same order.
  const std::string names[2] = {kNetworkFileName, kPathsFileName};
  const std::string contents[2] = {network_file_image(config),
                                   encode_paths_record(config.paths)};
  if (!replace_files(dir, names, contents, &error)) {
    std::fprintf(stderr, "freqcfg: %s\n", error.c_str());
    return kFileError;
  }
  return kOk;
}

const command_line::ProgramInfo kProgram = {"freqcfg", kUsage, true};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command given");
  const std::string& command = args[0];
  // Matched only as the first argument, ahead of the shared option handling.
  if (command == "-h" || command == "help") return command_line::print_usage(kProgram);
  // The test is whether a status is present, not its value, so an option that finished with status
  // 0 also ends the program here.
  if (auto status = command_line::handle_standard_options(argc, argv, kProgram, FREQ_VERSION)) {
    return *status;
  }
  if (command == "show") {
    // `args` includes the command word, so "show DIR" has size 2 and "write FILE DIR" size 3.
    if (args.size() > 2) return usage_error("show takes at most one directory");
    return show(args.size() == 2 ? std::string_view(args[1]) : std::string_view());
  }
  if (command == "write") {
    if (args.size() < 2) return usage_error("write needs the text FILE");
    if (args.size() > 3) return usage_error("write takes FILE and at most one directory");
    return write(args[1], args.size() == 3 ? std::string_view(args[2]) : std::string_view());
  }
  // The temporary string lives until the call returns, which keeps the c_str() pointer valid while
  // it is printed.
  return usage_error(("unknown command " + command).c_str());
}
