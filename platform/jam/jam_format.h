// The records of a JAM message base as they lie on disk, and their codecs.
//
// A JAM base is four files beside each other: NAME.jhr (a 1024-byte base
// header followed by message headers, each 76 bytes plus its subfields),
// NAME.jdt (message texts), NAME.jdx (one 8-byte index record per message
// number, starting with BaseMsgNum) and NAME.jlr (last-read records). Every
// number is little-endian; the structs below hold the values, never the raw
// bytes, so the codecs are the only place that knows the layout.
//
// The decoders take untrusted bytes (a damaged or foreign file) and check
// lengths before every read; they never trust a count from the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

namespace jam {

constexpr size_t kBaseHeaderSize = 1024;
constexpr size_t kMessageHeaderSize = 76;
constexpr size_t kIndexRecordSize = 8;
constexpr size_t kSubfieldHeaderSize = 8;  // LoID, HiID, DatLen
constexpr size_t kLastReadRecordSize = 16;

// "JAM" followed by a zero byte, at the start of the base header and of
// every message header.
constexpr uint8_t kSignature[4] = {'J', 'A', 'M', 0};
constexpr uint16_t kRevision = 1;
constexpr uint32_t kNoCrc = 0xFFFFFFFFu;  // PasswordCRC/ReplyCRC "none"

// Message attribute bits used by this system.
constexpr uint32_t kAttributeLocal = 0x00000001u;
constexpr uint32_t kAttributePrivate = 0x00000004u;

// Subfield kinds (LoID) used by this system.
enum SubfieldId : uint16_t {
  kSenderName = 2,
  kReceiverName = 3,
  kMessageId = 4,
  kSubject = 6,
  kProgramId = 7,
};

// First 1024 bytes of the .jhr file. The 1000 reserved bytes are kept as
// read so that writing the header back leaves them as another program left
// them.
struct BaseHeader {
  uint32_t date_created = 0;
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;
  uint32_t password_crc = kNoCrc;
  uint32_t base_msg_num = 1;
  uint8_t reserved[1000] = {};
};

// The fixed 76-byte part of a message header; Signature is implied.
struct MessageHeader {
  uint16_t revision = kRevision;
  uint16_t reserved_word = 0;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msg_id_crc = kNoCrc;
  uint32_t reply_crc = kNoCrc;
  uint32_t reply_to = 0;
  uint32_t reply_1st = 0;
  uint32_t reply_next = 0;
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t msg_num = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t txt_offset = 0;
  uint32_t txt_len = 0;
  uint32_t password_crc = kNoCrc;
  uint32_t cost = 0;
};

// One .jdx record; the record of message N lies at (N - BaseMsgNum) * 8.
struct IndexRecord {
  uint32_t user_crc = kNoCrc;
  uint32_t hdr_offset = 0;
};

// One subfield as decoded; `data` points into the decoded buffer.
struct Subfield {
  uint16_t lo_id = 0;
  uint16_t hi_id = 0;
  std::string_view data;
};

enum class DecodeResult {
  kOk,
  kTooShort,      // fewer bytes than the record needs
  kBadSignature,  // not "JAM\0"
  kBadSubfields,  // a subfield runs past the subfield area
};

void encode_base_header(const BaseHeader& header, uint8_t out[kBaseHeaderSize]);
DecodeResult decode_base_header(const uint8_t* bytes, size_t size,
                                BaseHeader* header);

void encode_message_header(const MessageHeader& header,
                           uint8_t out[kMessageHeaderSize]);
DecodeResult decode_message_header(const uint8_t* bytes, size_t size,
                                   MessageHeader* header);

void encode_index_record(const IndexRecord& record,
                         uint8_t out[kIndexRecordSize]);
DecodeResult decode_index_record(const uint8_t* bytes, size_t size,
                                 IndexRecord* record);

// Splits a subfield area (SubfieldLen bytes behind a message header) into
// its subfields. kBadSubfields when a DatLen runs past the end or a partial
// subfield header is left over; `subfields` then holds those read so far.
DecodeResult decode_subfields(std::string_view area,
                              std::vector<Subfield>* subfields);

// CRC-32 as JAM uses it: reflected polynomial 0xEDB88320, the running value
// starts at `start` (0xFFFFFFFF for a fresh CRC) and is NOT inverted at the
// end.
uint32_t crc32(const void* bytes, size_t length, uint32_t start = 0xFFFFFFFFu);
// The CRC JAM keys names by: of the text with ASCII letters in lower case.
uint32_t name_crc(std::string_view name);

// JAM time stamps: the local clock fields read as if they were UTC, as
// seconds since 1970-01-01 (what a DOS program gets from its local clock).
// Years before 1970 give 0.
uint32_t local_seconds(const std::tm& local);

}  // namespace jam
