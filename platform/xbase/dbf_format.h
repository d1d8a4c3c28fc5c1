// The dBASE III table file layout: the 32-byte header, the 32-byte field
// descriptors, the 0x0D terminator, fixed-length records and the 0x1A
// end-of-file byte. Pure encoding and checking; no file access.
//
// Layout (little-endian):
//   0     version (0x03: dBASE III, no memo)
//   1-3   date of last update: year - 1900, month, day
//   4-7   record count
//   8-9   header length (descriptors end at its last byte or earlier)
//   10-11 record length (1 for the deletion flag + every field width)
//   28    table flags (0x01: a production compound index exists)
//   32... descriptors: name (11, NUL-padded), type, 4 reserved, width,
//         decimals, 14 reserved; then 0x0D.
// Records follow at the header length; each starts with the deletion flag
// (blank, or "*" for a record marked for removal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xbase {

inline constexpr size_t kDbfPrefixSize = 32;
inline constexpr size_t kDbfDescriptorSize = 32;
inline constexpr uint8_t kDbfVersion = 0x03;
inline constexpr uint8_t kDbfTerminator = 0x0D;
inline constexpr uint8_t kDbfEndOfFile = 0x1A;
inline constexpr uint8_t kDbfFlagProductionIndex = 0x01;
inline constexpr int kDbfMaxFields = 255;

struct DbfField {
  std::string name;  // as stored (upper case by convention)
  char type = 'C';
  int width = 0;
  int decimals = 0;
  int offset = 0;    // byte offset within the record (the flag is byte 0)
};

struct DbfHeader {
  uint8_t version = kDbfVersion;
  int year = 0;      // full year (stored as year - 1900)
  int month = 1;
  int day = 1;
  uint32_t record_count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  uint8_t flags = 0;
  std::vector<DbfField> fields;
};

// Parses the 32-byte prefix only (count, lengths, date, flags).
// False when `size` < 32.
bool dbf_parse_prefix(const uint8_t* bytes, size_t size, DbfHeader* header);

// Parses the whole header from the first `size` bytes of a file (size is
// at least the header length for a sound file). Checks: a known version,
// descriptors inside the header length and the bytes given, at least one
// field, sane widths, widths adding up to the record length. Returns false
// with a reason in *why for anything else.
bool dbf_parse_header(const uint8_t* bytes, size_t size, DbfHeader* header,
                      std::string* why);

// True when a file of `file_size` bytes holds exactly the header and the
// header's record count (optionally followed by the end-of-file byte).
bool dbf_size_matches(const DbfHeader& header, int64_t file_size);
// Whole records the file size has room for after the header.
uint32_t dbf_records_in_size(const DbfHeader& header, int64_t file_size);
int64_t dbf_record_offset(const DbfHeader& header, uint32_t recno);  // 1-based

// Builds the header of a new table: descriptors for `fields` (offsets are
// filled in), header length 32 * fields + 33, record length, the given date.
DbfHeader dbf_new_header(const std::vector<DbfField>& fields, int year,
                         int month, int day);
// The 32-byte prefix, and the whole header (prefix, descriptors, 0x0D).
std::string dbf_encode_prefix(const DbfHeader& header);
std::string dbf_encode_header(const DbfHeader& header);

// Field text encoding into a record buffer slot of `width` bytes.
// Character: cut at the width, padded with blanks.
void dbf_put_text(char* slot, int width, std::string_view text);
// Right-aligned (numeric field given a text).
void dbf_put_right(char* slot, int width, std::string_view text);
// Decimal integer aligned right, blank-padded, minus before the first digit;
// "*" in every byte when it does not fit. `decimals` > 0 adds ".000...".
void dbf_put_number(char* slot, int width, int decimals, int64_t value);
// Leading blanks, optional sign, digits; anything else ends the number.
int64_t dbf_get_number(const char* slot, int width);

}  // namespace xbase
