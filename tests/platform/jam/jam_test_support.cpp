/*
 * Gives the JAM tests scratch directories, whole-file access and a walk over a finished base that
 * reads the files directly instead of going through an open base. The walk loads header, index and
 * text files into memory, follows each index record to its message header, subfields and text, and
 * checks every range before using it. It shares the record decoders with the code under test, so
 * wrong byte layouts have to be caught by the format tests.
 */
#include "tests/platform/jam/jam_test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/bytes/byte_order.h"

namespace jam_test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "jamtest.XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so the path is stored only after the
  // call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failures there and doesn't throw them out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that can't be opened reads as empty, so tests that must tell a missing file from an empty
// one use exists().
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

uint32_t get32(const std::string& bytes, size_t at) {
  (void)bytes.at(at + 3);  // out of range throws, failing the test
  return le::load_u32(bytes.data() + at);
}

// Returns the first match if an id is repeated. The marker keeps an absent subfield apart from one
// with empty data.
std::string StoredMessage::subfield(uint16_t lo_id) const {
  for (const auto& [id, data] : subfields)
    if (id == lo_id) return data;
  return "<missing>";
}

bool read_whole_base(const std::string& base_path, jam::BaseHeader* header,
                     std::vector<StoredMessage>* messages, std::string* problem) {
  const std::string jhr = read_bytes(base_path + ".jhr");
  const std::string jdx = read_bytes(base_path + ".jdx");
  const std::string jdt = read_bytes(base_path + ".jdt");
  // Emptied first, so that on failure the list holds just the messages that passed before the bad
  // one.
  messages->clear();
  const auto* jhr_bytes = reinterpret_cast<const uint8_t*>(jhr.data());
  if (jam::decode_base_header(jhr_bytes, jhr.size(), header) != jam::DecodeResult::kOk) {
    *problem = "base header";
    return false;
  }
  if (jdx.size() % jam::kIndexRecordSize != 0) {
    *problem = "index size not a multiple of 8";
    return false;
  }
  // Every record must lead to a header; no offset is skipped as an unused slot.
  for (size_t at = 0; at < jdx.size(); at += jam::kIndexRecordSize) {
    StoredMessage message;
    jam::decode_index_record(reinterpret_cast<const uint8_t*>(jdx.data()) + at, 8,
                             &message.index);
    const size_t offset = message.index.hdr_offset;
    // The offset is checked first because the size left is unsigned and would wrap. An offset
    // equal to the size leaves 0 bytes, which the decoder refuses.
    if (offset > jhr.size() ||
        jam::decode_message_header(jhr_bytes + offset, jhr.size() - offset,
                                   &message.header) != jam::DecodeResult::kOk) {
      *problem = "index record " + std::to_string(at / 8) + " points at no header";
      return false;
    }
    const size_t area = offset + jam::kMessageHeaderSize;
    // The decoded header proves that its bytes are there, so this subtraction can't wrap.
    if (message.header.subfield_len > jhr.size() - area) {
      *problem = "subfields past the end";
      return false;
    }
    std::vector<jam::Subfield> fields;
    if (jam::decode_subfields(std::string_view(jhr).substr(area, message.header.subfield_len),
                              &fields) != jam::DecodeResult::kOk) {
      *problem = "damaged subfields";
      return false;
    }
    for (const auto& field : fields) message.subfields.emplace_back(field.lo_id, field.data);
    // Added in 64 bits: in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
    if (uint64_t(message.header.txt_offset) + message.header.txt_len > jdt.size()) {
      *problem = "text past the end";
      return false;
    }
    message.text = jdt.substr(message.header.txt_offset, message.header.txt_len);
    messages->push_back(std::move(message));
  }
  return true;
}

}  // namespace jam_test
