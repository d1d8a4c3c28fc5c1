// Arrival notices in a Hudson message base: one local, private message
// appended to the five files MSGINFO.BBS, MSGIDX.BBS, MSGTOIDX.BBS,
// MSGHDR.BBS and MSGTXT.BBS, whose text comes from a template the sysop
// edits. Existing messages are never read, renumbered or removed.
//
// The base directory is the configured `msgbase_path`, passed by the caller;
// the file names are joined to it by plain concatenation, so it ends with a
// separator. All five files must exist; none is created.
//
// Writers of the base agree on one convention: an exclusive lock on byte
// 407 of MSGINFO.BBS, held from reading the counters until the header has
// been appended. A notice is all or nothing: every file is opened and the
// text prepared before the first byte changes, and a write that falls short
// is undone, so a failure leaves the base as it was. Every byte a notice
// writes is noted first in the notice journal FREQHUD.JNL in the working
// directory, so that a notice whose writer was killed half way is finished
// by the next one (or by finish_begun_hudson_notice) before anything else:
// the five files never stay disagreeing.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum class HudsonStatus {
  kOk,
  kInfoOpenFailed,   // "Unable to open MSGINFO.BBS."
  kLockRefused,      // byte 407 still locked after the fourth attempt
  kInfoDamaged,      // MSGINFO.BBS shorter than its 406-byte record
  kBadBoard,         // board outside 1 to 200
  kIndexOpenFailed,  // MSGIDX.BBS
  kToIndexOpenFailed,// MSGTOIDX.BBS
  kTextOpenFailed,   // MSGTXT.BBS
  kHeaderOpenFailed, // MSGHDR.BBS
  kBaseFull,         // no 16-bit message number or text block left
  kWriteFailed,      // a write fell short; the base was put back as it was
  kJournalFailed,    // FREQHUD.JNL could not be written: nothing written
};

struct HudsonNotice {
  int16_t board = 1;               // 1 to 200
  std::string_view sender;         // at most 35 characters are kept
  std::string_view recipient;      // at most 35
  std::string_view subject;        // at most 72
  std::string_view template_name;  // e.g. "msg.txt", in the working directory
};

// Adds the notice, posted at the local time now, to the base in
// `base_directory`. Failures are reported on standard output, each text
// starting with a line feed; the returned status is for callers that care.
HudsonStatus notify_hudson(std::string_view base_directory, int16_t board,
                           std::string_view sender, std::string_view recipient,
                           std::string_view subject,
                           std::string_view template_name);

// Finishes the notice a killed writer began, as noted in the working
// directory's FREQHUD.JNL, if there is one: under the base's lock, the bytes
// still missing are written (a base that another program changed since is
// left as it is, and said so). Called before anything looks for notices
// written earlier.
void finish_begun_hudson_notice();

// A notice journal's entry: every byte of one notice and where it goes
// (the appended files in the order text, index, to-index, header).
struct HudsonJournalEntry {
  std::string base;  // the base directory text
  std::string old_info, new_info;
  int64_t at[4] = {};  // each file's size before the notice
  std::string bytes[4];
};

// The journal file holding `entry`, and the entry a whole journal file
// holds (false for a torn or damaged one).
std::string encode_hudson_journal(const HudsonJournalEntry& entry);
bool decode_hudson_journal(std::string_view bytes, HudsonJournalEntry* entry);

// The same with the post time given.
HudsonStatus add_hudson_notice(std::string_view base_directory,
                               const HudsonNotice& notice,
                               const std::tm& post_time);

// Replaces `pattern` by `replacement` until no occurrence is left, looking
// again from the start after each replacement (occurrences that a
// replacement forms with its neighbours are replaced too). A replacement
// that contains the pattern would never end this way: it is then applied
// once to each occurrence of the original text.
void replace_until_gone(std::string* text, std::string_view pattern,
                        std::string_view replacement);
