// freqdoor: the door a BBS starts for one caller, in the installation
// directory, with the drop file's path as its only argument.
#include "common/command_line.h"
#include "door/door_session.h"

namespace {

// The 12 under "Exit status" is kDoorExitCode in door_session.h, written out by hand, so a change
// to one needs the same change here.
const char kUsage[] =
    "usage: freqdoor [DROPFILE]\n"
    "\n"
    "The FREQ MOXEL door for one caller. The BBS starts it in the installation\n"
    "directory (MOXEL_10.PTH, MOXEL_10.DAT, the tables and screen files).\n"
    "DROPFILE is the drop file's path; without it the door takes the first of\n"
    "DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, EXITINFO.BBS, CHAIN.TXT, SFDOORS.DAT\n"
    "and CALLINFO.BBS found in the current directory.\n"
    "\n"
    "Settings (environment): FREQ_LINK (stdio, fd:N or a device path),\n"
    "FREQ_CHARSET (auto, cp437, utf8), FREQ_LOCAL_TTY, FREQ_DRIVE_X,\n"
    "FREQ_BSO_OUTBOUND, FREQ_NETMAIL, FREQ_WAIT_SCALE; see freqdoor(1).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 12 the door ended the session; 0 the sysop sent the caller\n"
    "back; 1 start-up failure; 2 carrier lost; 3 sysop hang-up; 4 time limit;\n"
    "5 inactivity; 6 other program exit; 2 also for an unknown option.\n";

const command_line::ProgramInfo kProgram = {"freqdoor", kUsage, true};

}  // namespace

int main(int argc, char** argv) {
  // Tests whether a status came back, not its value, so a status of 0 also ends the program here,
  // before any table is opened or the kit started.
  if (auto status = command_line::handle_standard_options(argc, argv, kProgram, FREQ_VERSION)) {
    return *status;
  }
  // A return from here carries 1 for an overlong drop-file path or an unusable netmail setting, or
  // else the low eight bits of a table's refusal status: 259 would come out as 3.
  return run_door(argc, argv);
}
