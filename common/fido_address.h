// FidoNet address texts, "zone:net/node.point": the one reading of their
// parts, the lenient numbers a stored message header takes from them, and
// the exact reading that the BSO outbound and freqcfg's check build their
// range rules on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// A FidoNet address as the message header carries it.
struct FidoAddress {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t point = 0;
};

// The parts in text order; each is closed by its own delimiter:
// zone ':', net '/', node '.', point ' '.
enum class FidoPart { kZone = 0, kNet = 1, kNode = 2, kPoint = 3 };
inline constexpr std::array<char, 4> kFidoDelimiters = {':', '/', '.', ' '};

// The texts of the parts, views into the text read. A missing part is
// empty; a part that is present is never empty.
struct FidoAddressParts {
  std::array<std::string_view, 4> text;
  std::string_view& operator[](FidoPart part) { return text[size_t(part)]; }
  std::string_view operator[](FidoPart part) const { return text[size_t(part)]; }
};

// Reads the parts from `first` on (parts before it stay missing), each as
// strtok takes tokens: the part's own delimiters at its start are skipped,
// then the part runs up to its delimiter, which is passed over. Once the
// text is used up every further part is missing. Texts of any length are
// read whole; nothing is refused here.
FidoAddressParts split_fido_address(std::string_view text,
                                    FidoPart first = FidoPart::kZone);

// The header's reading of "zone:net/node.point", the parts from the zone
// on: each part is read as a decimal number (leading blanks and a sign
// allowed, reading stops at the first non-digit) kept in 16 bits as the
// header stores it; a missing part counts 0.
FidoAddress parse_fido_address(std::string_view text);

// The exact reading: the text is "zone:net/node", "zone:net/node.point" or
// the same without "zone:" (has_zone false, zone 0), with nothing before,
// between or after the parts; a text with a ":" has a zone. The parts are
// those split_fido_address reads, spelling the text exactly (no delimiter
// skipped, nothing after the last part), and each is 1 to 5 decimal digits.
// What range each part may take is the caller's rule.
struct FidoAddressNumbers {
  bool has_zone = false;
  uint32_t zone = 0;
  uint32_t net = 0;
  uint32_t node = 0;
  uint32_t point = 0;  // 0 when the text has none
};
bool read_exact_fido_address(std::string_view text, FidoAddressNumbers* numbers);
