// The import utility's whole run: FILES table, paths file, arrival scan,
// past-due purge, shut-down.
#pragma once

// Exit codes of the utility.
inline constexpr int kImportComplete = 0;
inline constexpr int kStoredMessageFailed = 1;
inline constexpr int kPathsFileMissing = 12;

// Runs once and returns the exit code. An engine failure while opening or
// creating FILES ends the program with the engine's own status.
int run_import();
