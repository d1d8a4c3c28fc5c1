// Shared helpers of the JAM tests: scratch directories, whole-file reads,
// and a reader that walks a base and checks it hangs together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/jam/jam_format.h"

namespace jam_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

uint32_t get32(const std::string& bytes, size_t at);

// One message as found by walking a base's index.
struct StoredMessage {
  jam::IndexRecord index;
  jam::MessageHeader header;
  std::vector<std::pair<uint16_t, std::string>> subfields;  // LoID, data
  std::string text;
  std::string subfield(uint16_t lo_id) const;
};

// Reads the base header and every message of the base at `base_path`
// (no extension) straight from the files. Returns false with `*problem`
// naming the first inconsistency (index past end, bad header, ...).
bool read_whole_base(const std::string& base_path, jam::BaseHeader* header,
                     std::vector<StoredMessage>* messages, std::string* problem);

}  // namespace jam_test
