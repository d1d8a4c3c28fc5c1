// The table engine's messages on the local console, as the door and the
// import utility show them: the program sets show_table_message as the
// engine's reporter at start (report_table_errors_on_console), so each
// reported failure is shown at the moment it happens.
#pragma once

#include <string_view>

// Writes the engine's message for `code` and `detail` to standard error,
// then waits for one key only when standard input is a terminal (the only
// console input of the tables), so an unattended run (an event, a pipe)
// never hangs here; then ends the line.
void show_table_message(int code, std::string_view detail);

// Makes show_table_message the engine's reporter for this process.
void report_table_errors_on_console();
