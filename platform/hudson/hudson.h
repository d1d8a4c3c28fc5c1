// Adding messages to a Hudson message base shared with other programs: one
// message appended to the five files MSGINFO.BBS, MSGIDX.BBS, MSGTOIDX.BBS,
// MSGHDR.BBS and MSGTXT.BBS (see hudson_format.h). Existing messages are
// never read back for writing, renumbered or removed.
//
// The base directory text is joined to the file names by plain
// concatenation, so it ends with a separator. All five files must exist;
// none is created.
//
// A message is all or nothing: every file is opened and the text made
// before the first byte changes, and a write that falls short is undone, so
// a failure leaves the base as it was. Every byte a message writes is noted
// first in the journal FREQHUD.JNL in the working directory, so that a
// message whose writer was killed half way is finished by the next one (or
// by finish_begun_message) before anything else: the five files never stay
// disagreeing.
//
// Failures and what the journal finds are told through the caller's Report,
// each text starting with a line feed; the status is returned as well.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace hudson {

enum class Status {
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

// Where the writer's texts go (the caller prints them).
using Report = std::function<void(const std::string& text)>;

struct Message {
  int16_t board = 1;           // 1 to 200
  std::string_view sender;     // at most 35 characters are kept
  std::string_view recipient;  // at most 35
  std::string_view subject;    // at most 72
};

// A message's text as it goes into MSGTXT.BBS: split into blocks of 255
// bytes (an empty text gives none), or, with single_block, one block of its
// first 255 bytes whatever its length.
struct Text {
  std::string text;
  bool single_block = false;
};

// Makes the text of a message while the base is held, so that nothing is
// made for a base that cannot be written, and puts away what making it
// left (a working file) before the base is let go.
class TextSource {
 public:
  virtual ~TextSource() = default;
  virtual Text make() = 0;        // called at most once per message
  virtual void put_away() = 0;    // called once after a make()
};

// Adds `message`, posted at `post_time`, to the base in `base_directory`.
// A message a killed writer began is finished first (see
// finish_begun_message).
Status append_message(std::string_view base_directory, const Message& message,
                      const std::tm& post_time, TextSource& text, const Report& report);

// Finishes the message a killed writer began, as noted in the working
// directory's FREQHUD.JNL, if there is one: under the base's lock, the bytes
// still missing are written (a base that another program changed since is
// left as it is, and said so). Called before anything looks for messages
// written earlier.
void finish_begun_message(const Report& report);

// The number of whole headers in MSGHDR.BBS (0 when it cannot be read): the
// number of messages the base holds.
int64_t header_count(std::string_view base_directory);

// True when a header from `first_header` (counted from 0) on is addressed
// to `recipient` about `subject`, as its fields hold them (cut to 35 and 72
// characters).
bool holds_message_since(std::string_view base_directory, int64_t first_header,
                         std::string_view recipient, std::string_view subject);

// A journal's entry: every byte of one message and where it goes (the
// appended files in the order text, index, to-index, header).
struct JournalEntry {
  std::string base;  // the base directory text
  std::string old_info, new_info;
  int64_t at[4] = {};  // each file's size before the message
  std::string bytes[4];
};

// The journal file holding `entry`, and the entry a whole journal file
// holds (false for a torn or damaged one).
std::string encode_journal(const JournalEntry& entry);
bool decode_journal(std::string_view bytes, JournalEntry* entry);

}  // namespace hudson
