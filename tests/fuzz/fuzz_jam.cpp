// Damaged JAM bases: the base-header, index, message-header and text
// readers must answer every file content with a status, never a fault.
//
// Input: two little-endian 16-bit lengths, then that many bytes of .jhr,
// that many of .jdx, and the rest as .jdt.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bytes/byte_order.h"
#include "platform/jam/jam.h"

namespace {

std::string scratch_dir;

void remove_scratch() {
  for (const char* ext : {".jhr", ".jdx", ".jdt", ".jlr"})
    unlink((scratch_dir + "/base" + ext).c_str());
  rmdir(scratch_dir.c_str());
}

// A private directory for the four files, removed when the fuzzer ends.
const std::string& scratch_base() {
  static const std::string base = [] {
    char pattern[] = "/tmp/fuzz_jam.XXXXXX";
    if (access("/dev/shm", W_OK) == 0) {
      static char shm[] = "/dev/shm/fuzz_jam.XXXXXX";
      if (mkdtemp(shm) != nullptr) scratch_dir = shm;
    }
    if (scratch_dir.empty()) {
      if (mkdtemp(pattern) == nullptr) abort();
      scratch_dir = pattern;
    }
    atexit(remove_scratch);
    return scratch_dir + "/base";
  }();
  return base;
}

void put_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

void decode_all(const uint8_t* data, size_t size) {
  jam::BaseHeader base_header;
  jam::decode_base_header(data, size, &base_header);
  jam::MessageHeader header;
  jam::decode_message_header(data, size, &header);
  jam::IndexRecord record;
  jam::decode_index_record(data, size, &record);
  std::vector<jam::Subfield> subfields;
  jam::decode_subfields(std::string_view(reinterpret_cast<const char*>(data), size), &subfields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_all(data, size);
  if (size < 4) return 0;
  size_t jhr_size = le::load_u16(data);
  size_t jdx_size = le::load_u16(data + 2);
  data += 4;
  size -= 4;
  if (jhr_size > size) jhr_size = size;
  if (jdx_size > size - jhr_size) jdx_size = size - jhr_size;
  const std::string& base_path = scratch_base();
  put_file(base_path + ".jhr", data, jhr_size);
  put_file(base_path + ".jdx", data + jhr_size, jdx_size);
  put_file(base_path + ".jdt", data + jhr_size + jdx_size, size - jhr_size - jdx_size);
  put_file(base_path + ".jlr", nullptr, 0);

  jam::Base base;
  if (jam::prepare_base(&base, base_path, jam::kWorkAreaSize) != jam::kOk) abort();
  if (jam::open_base(&base) == jam::kOk) {
    if (jam::lock_base(&base) != jam::kOk) abort();  // nobody else holds it
    const uint32_t first = base.header.base_msg_num;
    // Walk the index as far as it goes, and a little past its end.
    for (uint32_t n = 0; n < 40 && first + n >= first; ++n) {
      jam::IndexRecord record;
      if (jam::read_index_record(&base, first + n, &record) != jam::kOk) continue;
      jam::MessageHeader header;
      std::string area;
      if (jam::read_message_header(&base, record, &header, &area) != jam::kOk) continue;
      std::vector<jam::Subfield> subfields;
      if (jam::decode_subfields(area, &subfields) != jam::DecodeResult::kOk) abort();
      std::string text;
      jam::read_text(&base, header, &text);
    }
  }
  jam::release_base(&base);
  return 0;
}
