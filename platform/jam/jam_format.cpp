/*
 * Converts the records of a JAM base between structs and their little-endian bytes, and computes
 * the CRCs and time stamps stored in them. Encoders fill a buffer of the record's fixed size; the
 * record decoders check the count of bytes they are given before reading, and fill the struct only
 * when the record is accepted. decode_subfields instead walks a run of variable-length fields,
 * checking each length against what is left.
 */
#include "platform/jam/jam_format.h"

#include <cstring>

#include "platform/bytes/byte_order.h"
#include "platform/bytes/crc32.h"

namespace jam {
namespace {

bool has_signature(const uint8_t* bytes) {
  return std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day at the very end, so January and February belong to
  // the year before.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = unsigned(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and day_of_era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + int64_t(day_of_era) - 719468;
}

}  // namespace

void encode_base_header(const BaseHeader& header, uint8_t out[kBaseHeaderSize]) {
  std::memcpy(out, kSignature, 4);
  le::store_u32(out + 4, header.date_created);
  le::store_u32(out + 8, header.mod_counter);
  le::store_u32(out + 12, header.active_msgs);
  le::store_u32(out + 16, header.password_crc);
  le::store_u32(out + 20, header.base_msg_num);
  // Reserved bytes are carried through both ways, so rewriting a header after an update keeps what
  // was in them.
  std::memcpy(out + 24, header.reserved, sizeof header.reserved);
}

DecodeResult decode_base_header(const uint8_t* bytes, size_t size,
                                BaseHeader* header) {
  if (size < kBaseHeaderSize) return DecodeResult::kTooShort;
  if (!has_signature(bytes)) return DecodeResult::kBadSignature;
  header->date_created = le::load_u32(bytes + 4);
  header->mod_counter = le::load_u32(bytes + 8);
  header->active_msgs = le::load_u32(bytes + 12);
  header->password_crc = le::load_u32(bytes + 16);
  header->base_msg_num = le::load_u32(bytes + 20);
  std::memcpy(header->reserved, bytes + 24, sizeof header->reserved);
  return DecodeResult::kOk;
}

void encode_message_header(const MessageHeader& header,
                           uint8_t out[kMessageHeaderSize]) {
  std::memcpy(out, kSignature, 4);
  le::store_u16(out + 4, header.revision);
  le::store_u16(out + 6, header.reserved_word);
  const uint32_t words[] = {
      header.subfield_len,   header.times_read,  header.msg_id_crc,
      header.reply_crc,      header.reply_to,    header.reply_1st,
      header.reply_next,     header.date_written, header.date_received,
      header.date_processed, header.msg_num,     header.attribute,
      header.attribute2,     header.txt_offset,  header.txt_len,
      header.password_crc,   header.cost};
  // Catches a word left out of the list: 8 bytes plus 17 words of 4 make 76. It cannot see a
  // changed order, which has to match the list in decode_message_header.
  static_assert(8 + sizeof words == kMessageHeaderSize);
  for (size_t i = 0; i < std::size(words); ++i) le::store_u32(out + 8 + 4 * i, words[i]);
}

DecodeResult decode_message_header(const uint8_t* bytes, size_t size,
                                   MessageHeader* header) {
  if (size < kMessageHeaderSize) return DecodeResult::kTooShort;
  if (!has_signature(bytes)) return DecodeResult::kBadSignature;
  header->revision = le::load_u16(bytes + 4);
  header->reserved_word = le::load_u16(bytes + 6);
  uint32_t* words[] = {
      &header->subfield_len,   &header->times_read,  &header->msg_id_crc,
      &header->reply_crc,      &header->reply_to,    &header->reply_1st,
      &header->reply_next,     &header->date_written, &header->date_received,
      &header->date_processed, &header->msg_num,     &header->attribute,
      &header->attribute2,     &header->txt_offset,  &header->txt_len,
      &header->password_crc,   &header->cost};
  for (size_t i = 0; i < std::size(words); ++i) *words[i] = le::load_u32(bytes + 8 + 4 * i);
  return DecodeResult::kOk;
}

void encode_index_record(const IndexRecord& record,
                         uint8_t out[kIndexRecordSize]) {
  le::store_u32(out, record.user_crc);
  le::store_u32(out + 4, record.hdr_offset);
}

DecodeResult decode_index_record(const uint8_t* bytes, size_t size,
                                 IndexRecord* record) {
  if (size < kIndexRecordSize) return DecodeResult::kTooShort;
  record->user_crc = le::load_u32(bytes);
  record->hdr_offset = le::load_u32(bytes + 4);
  return DecodeResult::kOk;
}

DecodeResult decode_subfields(std::string_view area,
                              std::vector<Subfield>* subfields) {
  subfields->clear();
  const auto* bytes = reinterpret_cast<const uint8_t*>(area.data());
  size_t at = 0;
  while (at < area.size()) {
    if (area.size() - at < kSubfieldHeaderSize) return DecodeResult::kBadSubfields;
    Subfield field;
    field.lo_id = le::load_u16(bytes + at);
    field.hi_id = le::load_u16(bytes + at + 2);
    const uint32_t length = le::load_u32(bytes + at + 4);
    at += kSubfieldHeaderSize;
    // The position never passes the end of the area, so the subtraction cannot wrap. In an area of
    // 11 bytes, 3 remain behind the 8-byte field header: a length of 3 ends the walk exactly, 4 is
    // damage. Fields found before the damage stay in the list.
    if (length > area.size() - at) return DecodeResult::kBadSubfields;
    field.data = area.substr(at, length);
    at += length;
    subfields->push_back(field);
  }
  return DecodeResult::kOk;
}

uint32_t crc32(const void* bytes, size_t length, uint32_t start) {
  return crc::crc32_update(start, bytes, length);
}

uint32_t name_crc(std::string_view name) {
  // Only A to Z are folded, whatever the locale, so SYSOP and Sysop give the same value. An empty
  // name returns this starting value.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    crc = crc32(&lower, 1, crc);
  }
  return crc;
}

uint32_t local_seconds(const std::tm& local) {
  // Normalise month overflow the way mktime would, so any tm gives a value.
  int64_t year = int64_t(local.tm_year) + 1900 + local.tm_mon / 12;
  int month = local.tm_mon % 12;
  // The remainder keeps its sign: tm_mon -1 gives month -1, which becomes 11, December of the year
  // before.
  if (month < 0) {
    month += 12;
    --year;
  }
  // The day is added to the first of the month, so a tm_mday of 0 or 32 runs over into the
  // neighbouring month.
  const int64_t days = days_from_civil(year, unsigned(month + 1), 1) + local.tm_mday - 1;
  // No time zone is applied: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
  const int64_t seconds = days * 86400 + int64_t(local.tm_hour) * 3600 +
                          int64_t(local.tm_min) * 60 + local.tm_sec;
  if (seconds < 0) return 0;
  return uint32_t(seconds);  // the format's field is 32 bits wide
}

}  // namespace jam
