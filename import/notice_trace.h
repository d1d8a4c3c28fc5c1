// Whether an arrival notice has been written: a mark of where the message
// base stands before the notice, and a look at what was added after it.
// This lets a run that finishes a delivery interrupted by an earlier run
// write the notice only when that run had not written it yet. Both go to
// the configured base (configured_notice_base).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/paths_record.h"

// Where the configured base stands now: the number of Hudson message
// headers, of JAM index records, or the highest stored message number (0
// for a base not there yet, or a type that writes no notice).
int64_t notice_mark(const PathsRecord& paths);

// True when a notice to `recipient` about `file_name` was added to the base
// after `mark`, as a reader of the base would find it; also true for a type
// that writes no notice (there is nothing to write again).
bool notice_written_since(const PathsRecord& paths, int64_t mark,
                          std::string_view recipient, std::string_view file_name);
