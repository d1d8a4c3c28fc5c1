// The door's state for one caller's session: one record, owned by the top
// of the door (run_door) and handed to each module that reads or changes a
// part of it. Nothing here includes another door header: every door module
// may include this one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/network_list.h"
#include "common/paths_record.h"
#include "common/users_table.h"

// The screen length the kit is given for the session: the kit never pages
// by itself at this length; only the file list is paged, with the caller's
// own length.
inline constexpr int kUnpagedScreenLength = 999;

// Who the caller is and how the session shows itself.
struct SessionState {
  std::string user_name;           // the caller's name, ASCII upper case
  std::string shown_name;          // user_name with control bytes as "?"
                                   // (for the log and the local screen)
  bool rip_mode = false;           // screens are drawn with RIPscrip
  bool caller_had_ansi = false;    // the kit reported ANSI at start-up
  int16_t saved_screen_length = 24;  // the caller's own screen length
  bool area_chosen = false;        // the choose screen accepted a slot
  bool user_record_loaded = false; // load_user_record has run this session
};

// The network list as read at start-up and its lookups by slot: the list
// may hold any number of records, and the door looks slots up on every
// screen. slot_index points into `list`, which is never changed after the
// index is made.
struct DoorNetworks {
  NetworkList list;
  std::array<const NetworkEntry*, kNetworkSlots> slot_index{};
};

// The current remote system: the network list's entry itself, or none
// before one has been chosen (then slot 0 and empty texts are shown).
struct CurrentArea {
  const NetworkEntry* entry = nullptr;

  // 0-based; callers see slot() + 1.
  int slot() const { return entry ? entry->slot : 0; }
  const std::string& address() const { return entry ? entry->address : no_text(); }
  // Requests to it are held for pickup (the entry's hold flag, decoded).
  bool holds() const { return entry != nullptr && entry->hold; }

 private:
  static const std::string& no_text() {
    static const std::string empty;
    return empty;
  }
};

// One queued file, with the current system's address and hold flag as they
// were when it was added.
struct QueueEntry {
  std::string user_name;     // the session's user name
  std::string file_name;     // as typed, upper case, at most 12 characters
  std::string node_address;  // the current address when it was added
  std::string list_line;     // the matching file line, at most 79 characters
  bool hold = false;         // the current system held for pickup when added
};

// At most three files for this caller, in memory only.
inline constexpr int kQueueCapacity = 3;
struct RequestQueue {
  QueueEntry entries[kQueueCapacity];  // positions 1..queue_count are 0..count-1
  int queue_count = 0;
};

struct DoorState {
  SessionState session;
  PathsRecord paths;      // MOXEL_10.PTH, read once at start-up
  DoorNetworks networks;  // MOXEL_10.DAT, read once at start-up
  CurrentArea area;
  RequestQueue queue;
  UserCounts counters;
  int16_t generated_this_call = 0;  // requests made since the door started

  DoorState() = default;
  // The slot index and the current area point into this record's own
  // network list: a copy would point into another's.
  DoorState(const DoorState&) = delete;
  DoorState& operator=(const DoorState&) = delete;
};
