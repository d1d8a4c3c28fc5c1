// A reader of Hudson message bases for the tests: it parses the five files
// by their published layout and checks that they agree with each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hudson_test {

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
uint16_t u16(const std::string& bytes, size_t offset);
std::string pascal(const std::string& bytes, size_t offset, size_t size);

struct Message {
  uint16_t number = 0;
  uint8_t board = 0;
  uint16_t start_block = 0;
  uint16_t block_count = 0;
  uint8_t attribute = 0;
  std::string post_time, post_date, recipient, sender, subject;
  std::string text;  // the text bytes of its blocks, joined
  std::string header;  // the raw 187 bytes
};

struct Base {
  uint16_t lowest = 0, highest = 0, total = 0;
  uint16_t board_counts[200] = {};
  std::vector<Message> messages;  // in MSGHDR.BBS order
};

// Reads the base in `dir` and checks it: record files of whole records and
// equal counts, index and header records that agree (number, board,
// recipient), block ranges inside MSGTXT.BBS without overlap, message
// numbers unique and at most the highest number, totals that match the
// messages per board. Every problem is appended to *problems.
Base read_base(const std::filesystem::path& dir, std::vector<std::string>* problems);

// An empty base: MSGINFO.BBS of 406 zero bytes and four empty files.
void make_empty_base(const std::filesystem::path& dir);

}  // namespace hudson_test
