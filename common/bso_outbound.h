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
#include <functional>
#include <string>
#include <string_view>

#include "common/paths_record.h"
#include "platform/dos/dos.h"

// A node's address as the outbound names it.
struct BsoAddress {
  uint32_t zone = 0;   // 1..4095
  uint32_t net = 0;    // 0..65535
  uint32_t node = 0;   // 0..65535
  uint32_t point = 0;  // 0..65535
};

// Reads "zone:net/node", "zone:net/node.point" or the same without
// "zone:" (the own zone then), with an optional "@domain" ending and
// surrounding blanks. Between those the text is read by
// read_exact_fido_address (common/fido_address.h), and every part must lie
// within the range the outbound can name (zone 1 to 4095, the others 0 to
// 65535); anything else is refused (false).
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
  bool hold = false;           // held for pickup (no flow file), else crash
};

struct BsoTiming {
  // How long a node held by the mailer is waited for, in real time. A
  // request that still finds it busy is kept for later (common/bso_spool.h),
  // so the caller is never held up for a whole mailer session.
  int busy_wait_ms = 3000;
  // Between two looks at a held lock.
  int retry_ms = 100;
  // A lock whose file has not been touched for this long was left by a
  // dead mailer and is removed (a running binkd touches the lock of an
  // active session; its own kill-old-bsy rule is commonly set to 12 h).
  int64_t stale_lock_seconds = 12 * 3600;
};

// What the node's files were when its lock was taken, for a writer that
// keeps its own record of each write so that a write whose writer was
// killed can be told from one never made.
struct BsoLockedNode {
  dos::FileIdentity lock;      // the lock file this write made
  bool request_exists = false;
  dos::FileIdentity request;   // the request file before the line, when it exists
};

// Steps of one write, told while the node's lock is held: `before_append`
// before the line goes in (returning false gives the write up:
// kWriteFailed, nothing written), `after_append` once the line is in,
// before the lock is removed.
struct BsoWriteSteps {
  std::function<bool(const BsoLockedNode&)> before_append;
  std::function<void()> after_append;
};

BsoStatus write_bso_request(const BsoRequest& request,
                            const BsoTiming& timing = BsoTiming(),
                            const BsoWriteSteps& steps = BsoWriteSteps());

// The node's files of a request (false for an address the outbound cannot
// name, as write_bso_request would refuse it).
bool bso_request_files(const BsoRequest& request, BsoNodeFiles* files);

// Undoing a write whose writer was killed with the node's lock held:
// while the lock file is still the one recorded in `locked` nobody has
// touched the node since, so the request file is cut back to what it was
// before the line (removed when the write made it) and the lock removed;
// the write can then be made again, once. kLockGone when that lock is no
// longer there (someone else removed it): nothing is changed then.
enum class BsoUndo { kUndone, kLockGone, kFailed };
BsoUndo undo_killed_bso_write(const BsoNodeFiles& files, const BsoLockedNode& locked);

// True when the request file is still the file recorded in `locked` (or,
// when there was none, exists now) and holds the line for `name` right
// after its old end: the write was made.
bool bso_line_was_written(const BsoNodeFiles& files, const BsoLockedNode& locked,
                          std::string_view name);

// True when `name` can stand as one line of a request file: 1 to 255
// printable ASCII bytes without a blank.
bool is_bso_request_name(std::string_view name);

// FREQ_BSO_OUTBOUND: the own zone's outbound, empty when unset or empty
// (the requests then go as stored netmail alone).
std::string bso_outbound_setting();

// FREQ_NETMAIL: "no" leaves the stored netmail request out (a system whose
// only mailer reads the BSO outbound has nobody to read it); unset, empty
// or "yes" keeps it. Letter case is not significant.
enum class NetmailSetting { kYes, kNo, kInvalid };
NetmailSetting netmail_setting();

// What a status means, without what becomes of the request ("" for kWritten).
const char* bso_status_reason(BsoStatus status);
// The reason and what becomes of the request when it stands as netmail
// alone, for log lines ("" for kWritten).
const char* bso_status_text(BsoStatus status);
// True for the failures that pass (a node no longer busy, an outbound
// made or given room), for which a request is kept and written later.
bool bso_status_passes(BsoStatus status);

// ------------------------------------------------ the configured outbound
//
// The door writes its requests through common/bso_spool.h, which keeps
// what cannot be written at once; this plain form writes or fails.

enum class BsoOutcome {
  kNotConfigured,  // no outbound set: nothing done
  kWritten,
  kFailed,         // see status; nothing is kept
};

struct BsoResult {
  BsoOutcome outcome = BsoOutcome::kNotConfigured;
  BsoStatus status = BsoStatus::kWritten;
};

// Writes one request into the outbound of FREQ_BSO_OUTBOUND, with the own
// zone of `paths`.
BsoResult write_configured_bso_request(const PathsRecord& paths,
                                       std::string_view file_name,
                                       std::string_view node_address,
                                       bool hold,
                                       const BsoTiming& timing = BsoTiming());
