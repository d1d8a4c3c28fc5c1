// Adding messages to a JAM message base shared with other programs.
//
// A `Base` is one open base: the path without extension, the four files,
// the base header as last read, and the subfield work area in which a
// message's subfields are assembled before they are written.
//
// Sharing: the four files are opened read/write and shared with every other
// opener. Writers follow the JAM convention: the byte at offset 0 of the .jhr
// file is locked from before the base header is read for an update until the
// updated header has been written back (lock_base ... unlock_base_write_header).
//
// Failures: every operation returns a Status; a failing one also leaves its
// code in `base->error` and the operating system's errno in
// `base->os_errno` (0 when the fault is in the data, not the system).
//
// Damage: readers never trust a count or offset from the files; an offset or
// record past the end of its file is a status, never a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/jam/jam_format.h"

namespace jam {

enum Status : int {
  kOk = 0,
  kNoMemory = 1,          // the work area could not be had
  kNoBase = 2,            // the .jhr file does not exist
  kOpenFailed = 3,        // a file of the base could not be opened
  kHeaderShort = 4,       // .jhr shorter than the 1024-byte base header
  kBadSignature = 5,      // base or message header without "JAM\0"
  kReadFailed = 6,
  kWriteFailed = 7,       // a write failed or came out short
  kCreateFailed = 8,      // a file of a new base could not be made
  kBaseExists = 9,        // another program created the base meanwhile
  kStrayFiles = 10,       // no .jhr, but .jdt/.jdx/.jlr hold data
  kSubfieldOverflow = 11, // the subfields do not fit in the work area
  kLockFailed = 12,       // the lock byte is held by another program
  kNotLocked = 13,        // an update without the lock
  kNotOpen = 14,
  kBadMessageNumber = 15, // below BaseMsgNum, or beyond the 32-bit range
  kIndexPastEnd = 16,     // no index record for that number in .jdx
  kHeaderPastEnd = 17,    // a header or its subfields past the end of .jhr
  kTextPastEnd = 18,      // a text past the end of .jdt
  kBadSubfields = 19,     // a subfield runs past its header's SubfieldLen
  kBaseFull = 20,         // an offset would not fit the format's 32 bits
  kSizeFailed = 21,
};

// Short English name of a status, for messages and tests.
const char* status_name(Status status);

constexpr size_t kWorkAreaSize = 300;  // what the notices need

struct Base {
  std::string path;         // base path text without extension
  dos::File jhr, jdt, jdx, jlr;
  bool open = false;
  bool locked = false;
  BaseHeader header;        // as last read (open, lock) or written (unlock)
  std::vector<uint8_t> work_area;  // capacity fixed at prepare_base
  size_t work_used = 0;
  int64_t jhr_position = 0; // where write_raw writes next
  Status error = kOk;
  int os_errno = 0;
};

struct FileSizes {
  int64_t jhr = 0;
  int64_t jdt = 0;
  int64_t jdx = 0;
};

// Sets up `base` for the base at `path` (no extension) with a subfield work
// area of `work_area_size` bytes. Fails (kNoMemory) only when the area
// cannot be had.
Status prepare_base(Base* base, std::string_view path, size_t work_area_size);

// Opens the four files read/write, shared, and reads the base header (a
// BaseMsgNum of 0 is taken as 1). kNoBase when the .jhr file does not exist;
// any other failure means a base is there but unusable, and nothing is
// changed on disk.
Status open_base(Base* base);

// Creates a new, empty base and leaves it open as open_base does. Never
// truncates or replaces a file: the data files are made only when missing
// (kStrayFiles when one without a .jhr already holds data), and the .jhr is
// published whole under its name with its 1024-byte header in one step, so
// an opener never sees a partial header. kBaseExists when another program
// published a .jhr first (open that one instead).
Status create_base(Base* base);

// Appends one subfield to the work area and raises `*subfield_len` by
// 8 + data length. kSubfieldOverflow (errno E2BIG) when it does not fit;
// the work area is then unchanged.
Status add_subfield(Base* base, uint16_t lo_id, uint16_t hi_id,
                    std::string_view data, uint32_t* subfield_len);
// The subfields added so far.
std::string_view work_area(const Base& base);
void clear_work_area(Base* base);

// One attempt at the lock byte (offset 0 of .jhr); when had, the base
// header is read again so BaseMsgNum and ActiveMsgs are current. kLockFailed
// when another program holds it.
Status lock_base(Base* base);

Status file_sizes(Base* base, FileSizes* sizes);

// Writes `record` as the index record of message `number`, at
// (number - BaseMsgNum) * 8 of .jdx. Needs the lock.
Status write_index_record(Base* base, uint32_t number, const IndexRecord& record);

// Reads the index record of message `number`; kIndexPastEnd when .jdx holds
// none for it, kBadMessageNumber below BaseMsgNum.
Status read_index_record(Base* base, uint32_t number, IndexRecord* record);

// Reads back the index record of `number`, fills in MsgNum, and writes the
// 76-byte header at its HdrOffset; write_raw continues right behind it.
// Needs the lock.
Status write_message_header(Base* base, uint32_t number, MessageHeader* header);

// Writes `length` bytes at the current .jhr position and moves it on;
// `*written` is the count that reached the file. Needs the lock.
Status write_raw(Base* base, const void* bytes, size_t length, size_t* written);

// Writes a message text at `txt_offset` of .jdt. Needs the lock.
Status write_text(Base* base, uint32_t txt_offset, std::string_view text);

// Cuts the three files back to `sizes` (undoes a message half written).
// Needs the lock.
Status truncate_to(Base* base, const FileSizes& sizes);

// Raises ModCounter, writes the base header at offset 0 of .jhr and
// releases the lock.
Status unlock_base_write_header(Base* base);

// Reads the message whose index record is `record`: its header and
// subfields, bounds checked against the .jhr size.
Status read_message_header(Base* base, const IndexRecord& record,
                           MessageHeader* header, std::string* subfield_area);
// Reads `header`'s text from .jdt, bounds checked.
Status read_text(Base* base, const MessageHeader& header, std::string* text);

// Releases the lock if still held and closes the four files.
void close_base(Base* base);
// Closes the base if open and frees the work area.
void release_base(Base* base);

// The number of whole index records in `path`.jdx, read without opening
// the base (0 when the file cannot be read): how many message numbers the
// base has given out.
int64_t index_record_count(std::string_view path);

// Local date and time now, as JAM stores time stamps (see local_seconds).
uint32_t current_time();

}  // namespace jam
