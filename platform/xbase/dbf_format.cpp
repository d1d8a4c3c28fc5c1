/*
 * Converts table headers between their bytes on disk and DbfHeader, works out where records lie in
 * the file, and turns text and whole numbers into fixed-width field slots. Reading goes from the
 * prefix to the field descriptors, and field offsets are summed from the widths because they are
 * not taken from the file. Writing runs the other way, from a field list through a computed header
 * to bytes. The functions work on memory the caller supplies and keep no state between calls.
 */
#include "platform/xbase/dbf_format.h"

#include <cstring>

#include "platform/bytes/byte_order.h"

namespace xbase {
namespace {

// dBASE III and IV, FoxBASE+, FoxPro 2.x and Visual FoxPro tables all carry
// the same header and descriptors; the memo variants are read like 0x03
// (their memo fields are then plain text slots we never interpret).
bool known_version(uint8_t v) {
  switch (v) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x30: case 0x31:
    case 0x32: case 0x43: case 0x63: case 0x83: case 0x8B: case 0xCB:
    case 0xF5: case 0xFB:
      return true;
    default:
      return false;
  }
}

// Returns false in one expression, so a check in the parser can set its reason and leave at once;
// `why` may be null when the caller wants no text.
bool fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

// Decodes the fixed part only: the version is not checked and `fields` stays as it was. Multi-byte
// numbers are little-endian, and the year byte counts from 1900, so 124 means 2024.
bool dbf_parse_prefix(const uint8_t* bytes, size_t size, DbfHeader* header) {
  if (size < kDbfPrefixSize) return false;
  header->version = bytes[0];
  header->year = 1900 + bytes[1];
  header->month = bytes[2];
  header->day = bytes[3];
  header->record_count = le::load_u32(bytes + 4);
  header->header_length = le::load_u16(bytes + 8);
  header->record_length = le::load_u16(bytes + 10);
  header->flags = bytes[28];
  return true;
}

// On failure `header` may already hold the prefix values and the fields read so far, so use it
// only after a true result.
bool dbf_parse_header(const uint8_t* bytes, size_t size, DbfHeader* header,
                      std::string* why) {
  header->fields.clear();
  if (!dbf_parse_prefix(bytes, size, header))
    return fail(why, "file shorter than a table header");
  if (!known_version(header->version)) return fail(why, "not a table file");
  const size_t header_length = header->header_length;
  // The smallest header accepted is the prefix, one descriptor and the terminator byte.
  if (header_length < kDbfPrefixSize + kDbfDescriptorSize + 1)
    return fail(why, "header length too small");
  // With this check passed, the loop below needs to compare `at` with header_length only to stay
  // inside the buffer.
  if (header_length > size) return fail(why, "header runs past the end of the file");
  if (header->record_length < 2) return fail(why, "record length too small");
  int offset = 1;  // byte 0 of a record is the deletion flag
  size_t at = kDbfPrefixSize;
  for (;;) {
    if (at >= header_length) return fail(why, "field descriptors run past the header");
    // The terminator ends the list even when header_length is larger; the bytes after it are not
    // examined.
    if (bytes[at] == kDbfTerminator) break;
    if (at + kDbfDescriptorSize > header_length)
      return fail(why, "field descriptors run past the header");
    const uint8_t* d = bytes + at;
    DbfField field;
    // A name that fills its 11 bytes has no closing zero, hence the bounded length.
    size_t name_length = strnlen(reinterpret_cast<const char*>(d), 11);
    if (name_length == 0) return fail(why, "field without a name");
    field.name.assign(reinterpret_cast<const char*>(d), name_length);
    field.type = char(d[11]);
    // Character fields wider than 255 keep the high byte in "decimals":
    // their width is a 16-bit number and they have no decimals.
    if (field.type == 'C') {
      // Bytes 0x2C 0x01 give a width of 300.
      field.width = le::load_u16(d + 16);
    } else {
      field.width = d[16];
      field.decimals = d[17];
    }
    if (field.width == 0) return fail(why, "field of width 0");
    field.offset = offset;
    offset += field.width;
    header->fields.push_back(std::move(field));
    if (header->fields.size() > 2048) return fail(why, "too many fields");
    at += kDbfDescriptorSize;
  }
  if (header->fields.empty()) return fail(why, "table without fields");
  // Visual FoxPro adds hidden system fields whose widths are counted; any
  // layout where the fields do not fill the record exactly is refused.
  if (offset != header->record_length)
    return fail(why, "field widths disagree with the record length");
  return true;
}

// The extra byte allowed is the end-of-file mark that many programs write after the last record.
// With a 97-byte header and 10 records of 20 bytes, sizes 297 and 298 both match.
bool dbf_size_matches(const DbfHeader& header, int64_t file_size) {
  const int64_t end = int64_t(header.header_length) +
                      int64_t(header.record_count) * header.record_length;
  return file_size == end || file_size == end + 1;
}

// Counts whole records by the file's size, not by the header's count. A partial record or end mark
// at the end is dropped by the division: (298 - 97) / 20 gives 10.
uint32_t dbf_records_in_size(const DbfHeader& header, int64_t file_size) {
  if (file_size <= header.header_length || header.record_length == 0) return 0;
  int64_t n = (file_size - header.header_length) / header.record_length;
  return n > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(n);
}

// `recno` starts at 1; 0 would wrap around before the widening. The product is taken in 64 bits
// because a table can pass 4 GB.
int64_t dbf_record_offset(const DbfHeader& header, uint32_t recno) {
  return int64_t(header.header_length) +
         int64_t(recno - 1) * int64_t(header.record_length);
}

// Offsets in the given fields are ignored and recomputed: widths 10 and 5 give offsets 1 and 11
// and a record length of 16.
DbfHeader dbf_new_header(const std::vector<DbfField>& fields, int year,
                         int month, int day) {
  DbfHeader header;
  header.version = kDbfVersion;
  header.year = year;
  header.month = month;
  header.day = day;
  header.fields = fields;
  int offset = 1;
  for (DbfField& f : header.fields) {
    f.offset = offset;
    offset += f.width;
  }
  header.record_length = uint16_t(offset);
  header.header_length =
      uint16_t(kDbfPrefixSize + kDbfDescriptorSize * fields.size() + 1);
  return header;
}

std::string dbf_encode_prefix(const DbfHeader& header) {
  std::string s(kDbfPrefixSize, '\0');
  s[0] = char(header.version);
  int year = header.year - 1900;
  // One byte holds the years 1900 to 2155; years outside are clamped to the nearer end.
  s[1] = char(year < 0 ? 0 : year > 255 ? 255 : year);
  s[2] = char(header.month);
  s[3] = char(header.day);
  le::store_u32(s.data() + 4, header.record_count);
  le::store_u16(s.data() + 8, header.header_length);
  le::store_u16(s.data() + 10, header.record_length);
  s[28] = char(header.flags);
  return s;
}

std::string dbf_encode_header(const DbfHeader& header) {
  std::string s = dbf_encode_prefix(header);
  for (const DbfField& f : header.fields) {
    std::string d(kDbfDescriptorSize, '\0');
    // At most 10 characters are copied, so the eleventh name byte stays zero and closes the name.
    memcpy(d.data(), f.name.data(), f.name.size() < 10 ? f.name.size() : 10);
    d[11] = f.type;
    if (f.type == 'C') {
      le::store_u16(d.data() + 16, uint16_t(f.width));
    } else {
      d[16] = char(f.width & 0xFF);
      d[17] = char(f.decimals);
    }
    s += d;
  }
  s += char(kDbfTerminator);
  return s;
}

void dbf_put_text(char* slot, int width, std::string_view text) {
  size_t n = text.size() < size_t(width) ? text.size() : size_t(width);
  memcpy(slot, text.data(), n);
  memset(slot + n, ' ', size_t(width) - n);
}

// Text too long for the slot keeps its leading characters and loses the tail.
void dbf_put_right(char* slot, int width, std::string_view text) {
  if (text.size() >= size_t(width)) {
    memcpy(slot, text.data(), size_t(width));
    return;
  }
  size_t pad = size_t(width) - text.size();
  memset(slot, ' ', pad);
  memcpy(slot + pad, text.data(), text.size());
}

// `value` is a whole number and the decimals are written as zeros: 42 with width 8 and 2 decimals
// becomes three blanks and "42.00".
void dbf_put_number(char* slot, int width, int decimals, int64_t value) {
  char digits[64];
  int n = 0;
  // Negating as unsigned also works for the lowest int64_t, whose positive counterpart does not
  // fit the signed type.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::string text;
  if (value < 0) text += '-';
  while (n > 0) text += digits[--n];
  if (decimals > 0) {
    text += '.';
    text.append(size_t(decimals), '0');
  }
  // A number that does not fit is shown as asterisks rather than cut, since cut digits would read
  // as another value.
  if (text.size() > size_t(width)) {
    memset(slot, '*', size_t(width));
    return;
  }
  dbf_put_right(slot, width, text);
}

// Reads the whole part only, stopping at the first character that is not a digit: "-12.75" gives
// -12, and a blank or asterisk-filled slot gives 0.
int64_t dbf_get_number(const char* slot, int width) {
  int i = 0;
  while (i < width && slot[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (slot[i] == '-' || slot[i] == '+')) {
    negative = slot[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < width && slot[i] >= '0' && slot[i] <= '9'; ++i) {
    // Below 2^56, multiplying by ten and adding a digit cannot overflow; past that, further digits
    // are skipped.
    if (value < (int64_t(1) << 56)) value = value * 10 + (slot[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace xbase
