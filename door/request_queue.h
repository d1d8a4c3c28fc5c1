// The request queue (at most three files for this caller, in memory only)
// and the two operations on the current system's file list: show it (L)
// and add files from it to the queue (A).
#pragma once

#include <string>
#include <string_view>

struct QueueEntry {
  std::string user_name;     // the session's user name
  std::string file_name;     // as typed, upper case, at most 12 characters
  std::string node_address;  // the current address when it was added
  std::string list_line;     // the matching file line, at most 79 characters
  std::string hold_flag;     // the current hold flag when it was added
};

inline constexpr int kQueueCapacity = 3;
struct RequestQueue {
  QueueEntry entries[kQueueCapacity];  // positions 1..queue_count are 0..count-1
  int queue_count = 0;
};
extern RequestQueue request_queue;

void show_file_list();
void add_to_queue();

// ------------------------------------------------ shared by the queue dialogues

inline constexpr int kTypedNameLength = 12;  // what the caller may type on A
inline constexpr size_t kListLineLength = 79;  // what a queue entry keeps of a line

// Scans the list at `path_text` for the first file line whose file name
// equals `name` (ASCII letter case ignored, the whole name: no prefix or
// wildcard match) and gives its first 79 characters. False when the list
// cannot be opened (also a directory or a pipe) or holds no such line.
bool find_list_line(std::string_view path_text, std::string_view name,
                    std::string* list_line);

// Draws a "[Y/n]" or "[N/y]" choice: brackets and slash in 0x0F, the
// default letter in 0x0C, the other in 0x0E.
void show_choice(char default_letter, char other_letter);
// Waits for Y, y, N, n or Enter; Enter gives `enter_means`. True for yes.
bool wait_yes_no(bool enter_means);
// Waits for any key.
void wait_any_key();
// The queue dialogues' closing "Any Key To Continue" prompt and its key.
void show_continue_prompt();
