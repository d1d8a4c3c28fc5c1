/*
 * Loads a message base whole into memory and notes disagreements as text while it keeps reading,
 * so one run can show several. read_base takes in the five files with read_bytes, decodes the
 * counters, then walks the header records beside the index records at the same position, joining
 * each message's text from its blocks. The walk also tallies numbers seen, blocks claimed and
 * messages per board, on which the duplicate, overlap and count checks rest.
 */
#include "hudson_base.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/bytes/byte_order.h"

namespace fs = std::filesystem;

namespace hudson_test {

// A file that cannot be opened yields an empty string, so read_base sees a missing file as one of
// zero bytes.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint16_t u16(const std::string& bytes, size_t offset) {
  return le::load_u16(bytes.data() + offset);
}

// `size` is the room after the length byte: offset 27 with size 5 covers bytes 27 to 32. A larger
// stored length is cut to it, keeping the next field out.
std::string pascal(const std::string& bytes, size_t offset, size_t size) {
  size_t length = uint8_t(bytes[offset]);
  if (length > size) length = size;
  return bytes.substr(offset + 1, length);
}

void make_empty_base(const fs::path& dir) {
  fs::create_directories(dir);
  write_bytes(dir / "MSGINFO.BBS", std::string(406, '\0'));
  for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"}) {
    write_bytes(dir / name, "");
  }
}

Base read_base(const fs::path& dir, std::vector<std::string>* problems) {
  Base base;
  auto problem = [&](const std::string& text) { problems->push_back(text); };
  std::string info = read_bytes(dir / "MSGINFO.BBS");
  std::string index = read_bytes(dir / "MSGIDX.BBS");
  std::string to_index = read_bytes(dir / "MSGTOIDX.BBS");
  std::string headers = read_bytes(dir / "MSGHDR.BBS");
  std::string text = read_bytes(dir / "MSGTXT.BBS");
  // The last board counter sits at 6 + 2 * 199 = 404 and takes two bytes, so a shorter file would
  // be read past its end.
  if (info.size() < 406) {
    problem("MSGINFO.BBS shorter than 406 bytes");
    return base;
  }
  base.lowest = u16(info, 0);
  base.highest = u16(info, 2);
  base.total = u16(info, 4);
  for (int b = 0; b < 200; ++b) base.board_counts[b] = u16(info, 6 + 2 * b);

  if (index.size() % 3) problem("MSGIDX.BBS is not whole 3-byte records");
  if (to_index.size() % 36) problem("MSGTOIDX.BBS is not whole 36-byte records");
  if (headers.size() % 187) problem("MSGHDR.BBS is not whole 187-byte records");
  if (text.size() % 256) problem("MSGTXT.BBS is not whole 256-byte blocks");
  size_t count = headers.size() / 187;
  if (index.size() / 3 != count || to_index.size() / 36 != count) {
    problem("record counts differ: idx " + std::to_string(index.size() / 3) + ", toidx " +
            std::to_string(to_index.size() / 36) + ", hdr " + std::to_string(count));
    // Walking only the records present in all three files keeps the offsets below in range.
    count = std::min({count, index.size() / 3, to_index.size() / 36});
  }

  std::set<uint16_t> numbers;
  std::vector<bool> block_used(text.size() / 256, false);
  unsigned per_board[200] = {};
  for (size_t i = 0; i < count; ++i) {
    Message m;
    m.header = headers.substr(i * 187, 187);
    const std::string& h = m.header;
    m.number = u16(h, 0);
    m.start_block = u16(h, 8);
    m.block_count = u16(h, 10);
    m.attribute = uint8_t(h[24]);
    m.board = uint8_t(h[26]);
    m.post_time = pascal(h, 27, 5);
    m.post_date = pascal(h, 33, 8);
    m.recipient = pascal(h, 42, 35);
    m.sender = pascal(h, 78, 35);
    m.subject = pascal(h, 114, 72);
    std::string where = "message " + std::to_string(m.number) + ": ";
    if (u16(index, i * 3) != m.number) problem(where + "MSGIDX number differs");
    if (uint8_t(index[i * 3 + 2]) != m.board) problem(where + "MSGIDX board differs");
    if (pascal(to_index, i * 36, 35) != m.recipient) problem(where + "MSGTOIDX name differs");
    if (!numbers.insert(m.number).second) problem(where + "number used twice");
    if (m.number == 0 || m.number > base.highest) problem(where + "number outside 1..highest");
    // A board outside 1..200 has no counter, and the test keeps the array index valid.
    if (m.board >= 1 && m.board <= 200) ++per_board[m.board - 1];
    // Start 4 with count 2 visits blocks 4 and 5; count 0 leaves the text empty.
    for (unsigned b = m.start_block; b < unsigned(m.start_block) + m.block_count; ++b) {
      if (b >= block_used.size()) {
        problem(where + "block past the end of MSGTXT.BBS");
        break;
      }
      if (block_used[b]) problem(where + "block " + std::to_string(b) + " shared");
      block_used[b] = true;
      size_t length = uint8_t(text[b * 256]);
      m.text += text.substr(b * 256 + 1, length);
      // With length 10 in block 2 the search starts at 523, and a hit below 768 is a stray byte;
      // npos, the largest size_t, never passes.
      if (text.find_first_not_of('\0', b * 256 + 1 + length) < (b + 1) * 256) {
        problem(where + "bytes after the text of block " + std::to_string(b));
      }
    }
    base.messages.push_back(std::move(m));
  }
  if (base.total != count) problem("total of active messages differs from the headers");
  for (int b = 0; b < 200; ++b) {
    if (per_board[b] != base.board_counts[b]) {
      problem("board " + std::to_string(b + 1) + " count differs from its messages");
    }
  }
  return base;
}

}  // namespace hudson_test
