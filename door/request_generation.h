// Turning the queued files into file requests: a stored netmail message
// and a FILES record each, within the caller's daily limit.
#pragma once

#include <cstdint>

extern int16_t generated_this_call;  // requests made since the door started

void generate_requests();

// The start-up check of FREQ_NETMAIL: false, with the reason on standard
// error, when it is neither yes nor no, or no without FREQ_BSO_OUTBOUND.
bool netmail_setting_usable();

// Writes the BSO requests kept in BSOQUEUE.DAT whose nodes are free now;
// the activity log tells what was written.
void flush_kept_bso_requests();
