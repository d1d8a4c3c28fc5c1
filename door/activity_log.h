// The door's activity log: one line per record appended to log_file, the
// file opened and closed for each record; a record that cannot be written
// is dropped without a message.
#pragma once

#include <string>

// "%d-%b %H:%M:%S MX40" of the local time, English month names.
std::string log_stamp();

// Appends one record made from `format` (printf-style); the caller puts
// the stamp into the text itself, as the record formats show.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
