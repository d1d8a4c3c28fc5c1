// Requests for the BSO outbound that could not be written when they were
// made (the node kept busy by the mailer, the outbound missing or full)
// wait in BSOQUEUE.DAT in the installation directory until a later door or
// freqimp run finds the node free and writes them, each exactly once.
//
// The door puts every request it makes into the journal first and then
// writes it from there, so a door killed at any instant of a write leaves
// the request kept, never lost and never written twice.
//
// The file is a journal of text lines, each ending LF, its fields separated
// by one blank and closed by the CRC-32 of everything before that last
// blank, as 8 lower-case hexadecimal digits:
//
//   R <id> <deferred> <own zone> <zone:net/node.point> <Y|N> <name> <outbound> <crc>
//       a kept request: the id its program gave it (letters, digits and
//       "-", to find it again), when it was kept (seconds since 1970), the own
//       zone and the outbound directory text it was made with, the address
//       it was made for, hold (Y) or crash (N), the file name; the outbound
//       text runs to the last blank and may hold blanks itself
//   W <R offset> <lock identity> <request file> <crc>
//       a writer is about to add the line of the request whose R line
//       starts at that byte offset; it holds the node's lock file of the
//       identity given (device inode size mtime_ns) and found the request
//       file so (0, or 1 and its device inode size mtime_ns)
//   D <R offset> <crc>
//       that request is written (or can never be, and is dropped)
//   K <R offset> <crc>
//       the program that kept the request could not write it and leaves it
//       to any other; until then (or until the request is 30 s old, its
//       program killed) the others leave it alone, so that each request is
//       written, and logged, by the program that made it whenever it can
//
// Invariants:
//   - every change is made holding an exclusive lock on the file itself,
//     taken through platform/dos, so doors and freqimp never interleave;
//   - lines are only appended, each whole in one write (a short write is
//     cut back), except that the lock holder cuts a torn last line away
//     before it appends, and replaces the whole file (a new file, synced,
//     renamed over the old) by the requests still waiting, or removes it
//     when none is left;
//   - a request's W line precedes its line in the request file, and its D
//     line follows it while the node's lock is still held: a writer killed
//     between the two leaves its lock, and the next flush cuts the request
//     file back and writes the line again; so no line is written twice and
//     none lost;
//   - a line that is torn or damaged (CRC, form) is dropped and reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bso_outbound.h"
#include "common/paths_record.h"

inline constexpr const char* kBsoSpoolName = "BSOQUEUE.DAT";

// The check that closes every line of the journal: the standard CRC-32
// (platform/bytes/crc32.h) of the text before its last blank.
uint32_t bso_spool_line_crc(std::string_view text);

// One kept request: everything needed to write it, whatever the network
// list or the settings say by then.
struct SpoolRequest {
  std::string id;           // see new_spool_id
  int64_t deferred_at = 0;  // seconds since 1970
  uint32_t own_zone = 0;
  BsoAddress address;
  bool hold = false;
  std::string file_name;
  std::string outbound;  // the own zone's outbound directory text
};

enum class SpoolState { kPending, kWriting, kWritten };

struct SpoolEntry {
  int64_t offset = 0;  // of its R line
  SpoolRequest request;
  SpoolState state = SpoolState::kPending;
  BsoLockedNode locked;  // of the last W line, when kWriting
  bool left_by_owner = false;  // a K line
};

struct SpoolImage {
  std::vector<SpoolEntry> entries;  // in file order
  std::vector<int64_t> dropped;     // offsets of torn or damaged lines
  int64_t whole_size = 0;           // bytes up to the end of the last whole line
};

// Reads a journal image. Never fails: what cannot be read is dropped.
SpoolImage parse_bso_spool(std::string_view bytes);

// The lines of the journal, with their line end.
std::string spool_request_line(const SpoolRequest& request);
std::string spool_writing_line(int64_t offset, const BsoLockedNode& locked);
std::string spool_written_line(int64_t offset);
std::string spool_left_line(int64_t offset);

// An id no other request in the journal has: this process's number, the
// clock in milliseconds and a count.
std::string new_spool_id();

// "zone:net/node", with ".point" when the point is not 0.
std::string bso_address_text(const BsoAddress& address);

// Receives the texts of what was kept, written and dropped, one line each
// without a line end; the door puts them into its activity log, freqimp on
// its console.
using SpoolReport = std::function<void(const std::string& text)>;

// Appends one request to the journal at `spool_path`. False with *error
// (the operating system's reason) when it cannot be kept.
bool defer_bso_request(const SpoolRequest& request, std::string* error,
                       const SpoolReport& report,
                       std::string_view spool_path = kBsoSpoolName);

struct SpoolFlush {
  int written = 0;
  int waiting = 0;  // still kept
  int dropped = 0;  // lines and requests given up
  // The request of `own_id`: whether this flush found it, and then what
  // became of it (kWritten or kPending) and why it still waits.
  bool own_found = false;
  SpoolState own_state = SpoolState::kPending;
  BsoStatus own_status = BsoStatus::kWritten;
};

// Writes every kept request whose node is free now (no wait for a busy
// node), finishes or undoes writes of killed writers, and leaves the
// journal holding only what still waits. Nothing happens when there is no
// journal. The request of `own_id` (one the caller has just kept) is not
// reported when it is written: its outcome is returned instead.
SpoolFlush flush_bso_spool(const SpoolReport& report,
                           std::string_view spool_path = kBsoSpoolName,
                           std::string_view own_id = {});

// ------------------------------------------------------- the door's hook

enum class BsoSendOutcome {
  kNotConfigured,  // no outbound set: nothing done
  kWritten,        // in the request file (perhaps without its flow file)
  kDeferred,       // kept in the journal, written later
  kRefused,        // the outbound can never take it (address, name)
  kLost,           // could be neither written nor kept
};

// One generated request for the outbound of FREQ_BSO_OUTBOUND, in two
// steps so that the request is safe in the journal as soon as its FILES
// record is, while the wait for a busy node comes after the rest of the
// request (log line, counts):
//   keep_configured_bso_request puts it into the journal (with the own
//   zone of `paths`), or notes why it cannot be;
//   finish_configured_bso_request waits for the node to be free for at
//   most *wait_left_ms of real time (reduced by the time spent), then
//   writes it from the journal; it stays kept when it cannot be written
//   now. What is not plainly written is reported; `netmail_written` says
//   whether a stored netmail request stands beside it, for the texts.
//   When the journal cannot be used the request is written directly.
struct BsoKept {
  bool configured = false;                   // FREQ_BSO_OUTBOUND set
  BsoStatus refused = BsoStatus::kWritten;   // the outbound can never take it
  bool in_journal = false;
  std::string journal_error;                 // why it is not
  std::string id;                            // its entry's id
  bool netmail_written = false;
  std::string spool_path, what, outbound, address, file_name;
  bool hold = false;
  uint32_t own_zone = 0;
  BsoNodeFiles files;
  BsoRequest request() const;  // views into this record
};

BsoKept keep_configured_bso_request(const PathsRecord& paths, std::string_view file_name,
                                    std::string_view node_address, bool hold,
                                    bool netmail_written, const SpoolReport& report,
                                    std::string_view spool_path = kBsoSpoolName);
BsoSendOutcome finish_configured_bso_request(const BsoKept& kept, int* wait_left_ms,
                                             const SpoolReport& report);
// Both steps at once.
BsoSendOutcome send_configured_bso_request(const PathsRecord& paths,
                                           std::string_view file_name,
                                           std::string_view node_address,
                                           bool hold, bool netmail_written,
                                           int* wait_left_ms, const SpoolReport& report,
                                           std::string_view spool_path = kBsoSpoolName);

// False when the configured outbound could never take the request (its
// address or name), with the status; true when it is not configured.
bool bso_request_acceptable(const PathsRecord& paths, std::string_view file_name,
                            std::string_view node_address, BsoStatus* status);
