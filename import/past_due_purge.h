// The past-due purge: request records whose file has not arrived within
// pastdue_days days are removed without notice.
#pragma once

#include <cstdint>

#include "import/import_state.h"

// True when a request of day `f_date` is past due on day `today`: the age,
// computed in signed 16-bit arithmetic, is at least `pastdue_days`. A date
// in the future gives a negative age and never is.
bool is_past_due(int16_t today, int16_t f_date, int16_t pastdue_days);

// Prints the heading and the record count, removes (with one line each)
// every past-due record, and packs the table when it removed any. A record
// whose F_DATE cannot be read as a number is named in a line of its own and
// judged by the day the engine reads from it (0 for most damage).
void purge_past_due(ImportRun* run);
