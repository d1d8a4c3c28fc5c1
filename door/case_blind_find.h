// Finding an upper-case text in bytes whose ASCII letters may be in either
// case, the way the searches compare a keyword with an upper-cased line:
// a to z match their capitals, every other byte only itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CaseBlindFinder {
 public:
  // `needle` is taken as the searches hold it: already upper case. An empty
  // needle is found at every position.
  explicit CaseBlindFinder(std::string_view needle);

  // The first position >= from where the needle occurs, or npos.
  size_t find(std::string_view text, size_t from) const;

  size_t size() const { return needle_.size(); }

  // One probe byte of the needle: (byte | fold) == want.
  struct Probe {
    size_t offset = 0;
    uint8_t fold = 0;  // 0x20 for a letter, 0 otherwise
    uint8_t want = 0;
  };

 private:
  bool matches_at(const char* at) const;

  std::string needle_;
  Probe first_;   // the two rarest needle bytes, checked before the rest
  Probe second_;
};
