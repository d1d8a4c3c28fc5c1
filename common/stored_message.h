// Stored netmail messages (*.MSG, the FidoNet FTS-0001 stored-message layout):
// a 190-byte header, control lines ending CR LF, body lines ending CR, and no
// NUL after the text. The door writes file requests for the mailer into its
// netmail directory; the import utility writes arrival notices into a *.MSG
// message base.
//
// The own address of every message is the `own_address` text of the
// program's PathsRecord: write_stored_message takes the record, the parts
// below (store_*_message, *_message_image) take that text itself, as the door
// and the import utility pass it. The directory text is configured
// (netmail_dir or msgbase_path); it may end in "\" or "/", and a "\" is
// added when it ends in neither. File names and subjects from outside input
// only ever go into the header, never into a path.
//
// Failures are returned, never ended on: the program that writes prints
// stored_message_failure_text and ends as it ends its run.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/fido_address.h"
#include "common/paths_record.h"

// Which program is writing: it selects the failure texts (the import utility
// starts each of its console lines with a line feed).
enum class MessageProgram { kDoor, kImportUtility };

enum class StoredMessageStatus {
  kOk,
  kCreateFailed,  // no number, an empty directory text, or the open failed
  kWriteFailed,   // a write fell short; the partial file has been removed
};

// A file request to a remote system, addressed to "System Operator".
struct RequestMessage {
  std::string_view file_name;    // the requested file: the subject
  std::string_view destination;  // remote address text, zone:net/node.point
  bool hold = false;             // held for pickup; else sent crash
};

// A local notice to a caller that the requested file has arrived.
struct NoticeMessage {
  std::string_view recipient;  // the caller's name
  std::string_view file_name;  // the arrived file: the subject
  std::string_view text_line;  // shown in the body, made exactly 72 characters
};

// Writes the message into `directory` under the next free number (one more
// than the highest present; a number another program takes in the meantime
// is passed over, never replaced). The message is made whole under a
// working name that no *.MSG scan matches ("~FREQMSG-...TMP"), put on disk
// and then linked to its number, so a reader finds N.MSG whole or not at
// all, also when the writer is killed; a working copy left by a killed
// writer is removed by a later writer in that directory. The message is
// dated by the clock now. Prints nothing: a status other than kOk is the
// caller's to print (stored_message_failure_text) and to end its run on.
StoredMessageStatus write_stored_message(const PathsRecord& paths, std::string_view directory,
                                         const RequestMessage& request);
StoredMessageStatus write_stored_message(const PathsRecord& paths, std::string_view directory,
                                         const NoticeMessage& notice);

// The largest leading decimal number among the names of the *.MSG entries
// of `directory` (files of every attribute and subdirectories; a name
// without leading digits counts 0), or 0 when there are none (also for an
// empty directory text). Numbers are compared in full, so numbering goes on
// past 32767 instead of wrapping to negative names.
int32_t highest_message_number(std::string_view directory);

// The file of message `number` in `directory`, named as the writers name it:
// the directory's closing separator is added when the text has none.
std::string stored_message_path(std::string_view directory, int32_t number);

// ------------------------------------------------------------ the parts
// The pieces below are what write_stored_message is made of, for callers
// that give their own clock or first number, and tests.

// The header's addresses are read by parse_fido_address (common/fido_address.h).

// "%d %b %y %X" in the C locale, whatever the process locale:
// "05 Mar 94 17:02:33".
std::string message_date_text(const std::tm& local);

// The complete file image of a message: header, control lines and body.
// `number` is the message's number, `when` the clock used for the date and
// the MSGID number.
std::string request_message_image(std::string_view own_address,
                                  const RequestMessage& request,
                                  int32_t number, std::time_t when);
std::string notice_message_image(std::string_view own_address,
                                 const NoticeMessage& notice, int32_t number,
                                 std::time_t when);

// Numbers, builds and writes one message at time `when`; *number receives
// the number used (also on failure, 0 when none could be given). The file
// is created exclusively: when another program (another door, the mailer)
// has created the chosen number since the scan, the next free number is
// taken, so a message never replaces another.
StoredMessageStatus store_request_message(std::string_view own_address,
                                          std::string_view directory,
                                          const RequestMessage& request,
                                          std::time_t when, int32_t* number);
// As store_request_message, numbering from `first_number` instead of the
// directory scan (numbers already present are passed over).
StoredMessageStatus store_request_message_from(std::string_view own_address,
                                               std::string_view directory,
                                               const RequestMessage& request,
                                               std::time_t when, int32_t first_number,
                                               int32_t* number);
StoredMessageStatus store_notice_message(std::string_view own_address,
                                         std::string_view directory,
                                         const NoticeMessage& notice,
                                         std::time_t when, int32_t* number);

// The addressee and subject of the message in the file `path_text`, as
// its header holds them (each text up to its NUL within its 36- or 72-byte
// field; the writers keep at most 35 and 71 characters); false when the
// file cannot be opened or holds no whole 190-byte header.
struct StoredMessageNames {
  std::string to_name;
  std::string subject;
};
inline constexpr size_t kStoredNameLength = 35;
inline constexpr size_t kStoredSubjectLength = 71;
bool read_stored_message_names(std::string_view path_text, StoredMessageNames* names);

// The text printed for a failure status in `program` ("" for kOk).
const char* stored_message_failure_text(MessageProgram program,
                                        StoredMessageStatus status);
