// The request queue (at most three files for this caller, in memory only)
// and the two operations on the current system's file list: show it (L)
// and add files from it to the queue (A).
#pragma once

#include <string>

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
