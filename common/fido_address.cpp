// FidoNet address texts: the parts and the header's numbers.
#include "common/fido_address.h"

namespace {

// atoi as the C library reads it: leading white space, a sign, then digits
// up to the first non-digit; no digits give 0. Saturates instead of
// overflowing.
int64_t leading_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kCap = int64_t(1) << 40;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < kCap) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// The 16-bit number a C int stored into a 16-bit field becomes.
int16_t to_int16(int64_t value) { return int16_t(uint16_t(uint64_t(value) & 0xFFFF)); }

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
  address.zone = to_int16(leading_number(parts[FidoPart::kZone]));
  address.net = to_int16(leading_number(parts[FidoPart::kNet]));
  address.node = to_int16(leading_number(parts[FidoPart::kNode]));
  address.point = to_int16(leading_number(parts[FidoPart::kPoint]));
  return address;
}
