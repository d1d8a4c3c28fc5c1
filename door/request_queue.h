// The two operations on the current system's file list: show it (L) and
// add files from it to the request queue (A, the queue in DoorState).
#pragma once

#include <string>
#include <string_view>

#include "door/door_state.h"

void show_file_list(DoorState& state);
void add_to_queue(DoorState& state);

// ------------------------------------------------ shared by the queue dialogues

inline constexpr int kTypedNameLength = 12;  // what the caller may type on A
inline constexpr size_t kListLineLength = 79;  // what a queue entry keeps of a line

// Scans the list at `path_text` for the first file line whose file name
// equals `name` (ASCII letter case ignored, the whole name: no prefix or
// wildcard match) and gives its first 79 characters. False when the list
// cannot be opened (also a directory or a pipe) or holds no such line.
bool find_list_line(std::string_view path_text, std::string_view name,
                    std::string* list_line);
