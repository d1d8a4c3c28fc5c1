// File requests in a BSO outbound ("binkley-style"), for a mailer such as
// binkd that works on flow files and never reads stored netmail.
//
// A request to a node is one line, the file name, in the node's request file
// (NNNNnnnn.req, net and node as 4 hex digits each) in the outbound of the
// node's zone; a point's request file is 0000PPPP.req in the node's
// NNNNnnnn.pnt directory. The outbound of another zone than our own is the
// sibling directory named after the own-zone outbound plus "." and the zone
// in 3 hex digits (outbound.003). A crash request also leaves an empty flow
// file NNNNnnnn.clo beside it, which makes the mailer call; a held request
// leaves the request file alone, sent when the other node calls us.
//
// Invariants kept for the mailer:
//   - every change to a node's files is made while holding the node's
//     NNNNnnnn.bsy, created exclusively and removed afterwards; the mailer
//     holds the same file during a session, so a line is never added to a
//     request file it is about to delete;
//   - a request file only ever grows by whole lines: the line is written in
//     one write, and a short write is cut back to the old length;
//   - nothing is created outside the outbound, its zone siblings and their
//     .pnt directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/paths_record.h"

// A node's address as the outbound names it.
struct BsoAddress {
  uint32_t zone = 0;   // 1..4095
  uint32_t net = 0;    // 0..65535
  uint32_t node = 0;   // 0..65535
  uint32_t point = 0;  // 0..65535
};

// Reads "zone:net/node", "zone:net/node.point" or the same without
// "zone:" (the own zone then), with an optional "@domain" ending and
// surrounding blanks. Every part must be decimal digits within the range
// the outbound can name; anything else is refused (false).
bool parse_bso_address(std::string_view text, uint32_t own_zone,
                       BsoAddress* address);

// Path texts of one node's files in the outbound.
struct BsoNodeFiles {
  std::string zone_directory;   // the outbound of the node's zone
  std::string point_directory;  // the .pnt directory; empty for a node
  std::string request;          // .req
  std::string flow;             // .clo
  std::string lock;             // .bsy
};

// `outbound` is the own zone's outbound directory text (a trailing "/" or
// "\" is allowed).
BsoNodeFiles bso_node_files(std::string_view outbound, uint32_t own_zone,
                            const BsoAddress& address);

enum class BsoStatus {
  kWritten,         // the line is in the request file (and the flow file made)
  kNodeBusy,        // the node stayed locked for the whole wait
  kBadAddress,      // remote or own address not usable in the outbound
  kBadFileName,     // the name cannot stand as a request line
  kBadOutbound,     // missing, not a directory, or files cannot be made there
  kWriteFailed,     // the request file could not take the line (disk full)
  kFlowFailed,      // the line is written but the crash flow file is not:
                    // the request goes at the next session with the node
};

struct BsoRequest {
  std::string_view outbound;   // the own zone's outbound directory text
  uint32_t own_zone = 0;
  std::string_view address;    // the remote address text
  std::string_view file_name;  // the requested file
  std::string_view hold_flag;  // begins with Y or y: hold, else crash
};

struct BsoTiming {
  // How long a node held by the mailer is waited for, in real time.
  int busy_wait_ms = 30000;
  // Between two looks at a held lock.
  int retry_ms = 100;
  // A lock whose file has not been touched for this long was left by a
  // dead mailer and is removed (a running binkd touches the lock of an
  // active session; its own kill-old-bsy rule is commonly set to 12 h).
  int64_t stale_lock_seconds = 12 * 3600;
};

BsoStatus write_bso_request(const BsoRequest& request,
                            const BsoTiming& timing = BsoTiming());

// What a status means for the request, for log lines ("" for kWritten).
const char* bso_status_text(BsoStatus status);

// ------------------------------------------------------- the door's hook

enum class BsoOutcome {
  kNotConfigured,  // no outbound set: nothing done
  kWritten,
  kFailed,         // see status; the request stands as netmail alone
};

struct BsoResult {
  BsoOutcome outcome = BsoOutcome::kNotConfigured;
  BsoStatus status = BsoStatus::kWritten;
};

// Writes one generated request into the outbound of FREQ_BSO_OUTBOUND, with
// the own zone of `paths`: called once per request, after its stored netmail
// has been written.
BsoResult write_configured_bso_request(const PathsRecord& paths,
                                       std::string_view file_name,
                                       std::string_view node_address,
                                       std::string_view hold_flag,
                                       const BsoTiming& timing = BsoTiming());
