// The records of a Hudson message base as they lie on disk.
//
// A Hudson base is five files in one directory: MSGINFO.BBS (one 406-byte
// record of counters), MSGIDX.BBS (3 bytes per message: number and board),
// MSGTOIDX.BBS (36 bytes per message: the addressee as a Pascal string),
// MSGHDR.BBS (187 bytes per message) and MSGTXT.BBS (256-byte blocks: a
// length byte and up to 255 text bytes). Numbers are little-endian 16-bit;
// texts are Pascal strings (a length byte, then at most the field's width of
// characters). Writers agree on an exclusive lock on byte 407 of
// MSGINFO.BBS, held from reading the counters until the header is appended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hudson {

constexpr size_t kInfoSize = 406;
constexpr int64_t kLockOffset = 407;  // the writers' lock byte in MSGINFO.BBS
constexpr size_t kIndexSize = 3;
constexpr size_t kToIndexSize = 36;
constexpr size_t kHeaderSize = 187;
constexpr size_t kBlockSize = 256;
constexpr size_t kBlockText = 255;
constexpr uint32_t kMaxBlocks = 0x10000;  // block numbers are 16-bit
constexpr int kBoards = 200;              // boards 1 to 200

// MSGINFO.BBS: the highest message number, the number of messages, then
// one count per board.
namespace info_field {
constexpr size_t kHighest = 2;
constexpr size_t kTotal = 4;
constexpr size_t kBoardCounts = 6;
}  // namespace info_field

// MSGHDR.BBS: the fields this system writes or reads; the rest stay 0.
namespace header_field {
constexpr size_t kNumber = 0;
constexpr size_t kStartBlock = 8;
constexpr size_t kBlockCount = 10;
constexpr size_t kAttribute = 24;
constexpr size_t kBoard = 26;
constexpr size_t kTime = 27, kTimeWidth = 5;
constexpr size_t kDate = 33, kDateWidth = 8;
constexpr size_t kTo = 42, kToWidth = 35;
constexpr size_t kFrom = 78, kFromWidth = 35;
constexpr size_t kSubject = 114, kSubjectWidth = 72;
}  // namespace header_field

constexpr uint8_t kPrivateLocal = 0x48;  // attribute bit 3 private, bit 6 local

}  // namespace hudson
