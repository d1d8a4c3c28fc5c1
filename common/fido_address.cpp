// FidoNet address texts: the parts and the header's numbers.
#include "common/fido_address.h"

#include "platform/dos/dos.h"

namespace {

// The 16-bit number a C int stored into a 16-bit field becomes.
int16_t to_int16(int64_t value) { return int16_t(uint16_t(uint64_t(value) & 0xFFFF)); }

// A part of the exact reading: 1 to 5 decimal digits and nothing else.
bool exact_part(std::string_view part, uint32_t* value) {
  if (part.empty() || part.size() > 5) return false;
  uint32_t number = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + uint32_t(c - '0');
  }
  *value = number;
  return true;
}

// True when the parts, joined by their delimiters, are the whole text: no
// delimiter was skipped and nothing follows the last part.
bool spells_exactly(const FidoAddressParts& parts, FidoPart first, std::string_view text) {
  size_t pos = 0;
  for (size_t i = size_t(first); i < parts.text.size() && !parts.text[i].empty(); ++i) {
    if (i != size_t(first)) {
      if (pos >= text.size() || text[pos] != kFidoDelimiters[i - 1]) return false;
      ++pos;
    }
    if (parts.text[i].data() != text.data() + pos) return false;
    pos += parts.text[i].size();
  }
  return pos == text.size();
}

}  // namespace

FidoAddressParts split_fido_address(std::string_view text, FidoPart first) {
  FidoAddressParts parts;
  size_t pos = 0;
  for (size_t i = size_t(first); i < kFidoDelimiters.size(); ++i) {
    const char delimiter = kFidoDelimiters[i];
    while (pos < text.size() && text[pos] == delimiter) ++pos;
    if (pos >= text.size()) break;
    size_t end = text.find(delimiter, pos);
    if (end == std::string_view::npos) end = text.size();
    parts.text[i] = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
  }
  return parts;
}

FidoAddress parse_fido_address(std::string_view text) {
  const FidoAddressParts parts = split_fido_address(text);
  FidoAddress address;
  address.zone = to_int16(dos::leading_number(parts[FidoPart::kZone]));
  address.net = to_int16(dos::leading_number(parts[FidoPart::kNet]));
  address.node = to_int16(dos::leading_number(parts[FidoPart::kNode]));
  address.point = to_int16(dos::leading_number(parts[FidoPart::kPoint]));
  return address;
}

bool read_exact_fido_address(std::string_view text, FidoAddressNumbers* numbers) {
  FidoAddressNumbers read;
  read.has_zone = text.find(':') != std::string_view::npos;
  // Without a zone the text starts at the net.
  const FidoPart first = read.has_zone ? FidoPart::kZone : FidoPart::kNet;
  const FidoAddressParts parts = split_fido_address(text, first);
  if (!spells_exactly(parts, first, text)) return false;
  if (read.has_zone && !exact_part(parts[FidoPart::kZone], &read.zone)) return false;
  if (!exact_part(parts[FidoPart::kNet], &read.net) ||
      !exact_part(parts[FidoPart::kNode], &read.node)) {
    return false;
  }
  if (!parts[FidoPart::kPoint].empty() && !exact_part(parts[FidoPart::kPoint], &read.point)) {
    return false;
  }
  *numbers = read;
  return true;
}
