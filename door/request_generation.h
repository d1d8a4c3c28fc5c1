// Turning the queued files into file requests: a stored netmail message
// and a FILES record each, within the caller's daily limit.
#pragma once

#include "door/door_state.h"

// How a generation ended: kMessageUnwritten when a stored message could not
// be written, its record taken back and the reason printed; the door then
// ends at once as an ordinary program exit (kit code 6), the counts of the
// requests made so far stored by the shut-down routine.
enum class GenerationEnd { kDone, kMessageUnwritten };

GenerationEnd generate_requests(DoorState& state);

// The start-up check of FREQ_NETMAIL: false, with the reason on standard
// error, when it is neither yes nor no, or no without FREQ_BSO_OUTBOUND.
bool netmail_setting_usable();

// Writes the BSO requests kept in BSOQUEUE.DAT whose nodes are free now;
// the activity log tells what was written.
void flush_kept_bso_requests(const PathsRecord& paths);
