// The door's activity log: one line per record appended to log_file, the
// file opened and closed for each record; a record that cannot be written
// is dropped without a message.
#pragma once

#include <string>
#include <string_view>

// "%d-%b %H:%M:%S MX40" of the local time, English month names.
std::string log_stamp();

// Appends one record made from `format` (printf-style) to `log_file` (the
// paths record's log_file); the caller puts the stamp into the text
// itself, as the record formats show. Only a
// regular file (or a missing one, which is created) takes records: a
// directory, named pipe or device under the log's name drops them, so
// the log can never stall the session.
void log_line(const std::string& log_file, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// `text` with every control byte (below 0x20, and 0x7F) shown as "?", for
// texts from outside (the caller's name) that reach the log or the local
// screen: they cannot move a cursor or start an escape sequence there.
std::string printable_text(std::string_view text);
