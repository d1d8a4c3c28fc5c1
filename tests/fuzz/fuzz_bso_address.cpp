// Address texts on arbitrary input, through both readings of the shared
// parser: the message header's lenient one reads anything; for the BSO
// outbound an accepted address is within the range the outbound can name,
// its files lie in the outbound or a zone sibling of it under hex names
// only, and its canonical text reads back to the same address, also in the
// header's reading.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/bso_outbound.h"
#include "common/fido_address.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool hex_name(std::string_view name, size_t digits) {
  if (name.size() < digits) return false;
  for (size_t i = 0; i < digits; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t own_zone = data[0] % 8;  // 0: no own zone
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  parse_fido_address(text);
  BsoAddress address;
  if (!parse_bso_address(text, own_zone, &address)) return 0;
  check(address.zone >= 1 && address.zone <= 4095);
  check(address.net <= 65535 && address.node <= 65535 && address.point <= 65535);

  char canonical[64];
  std::snprintf(canonical, sizeof canonical, "%u:%u/%u.%u", unsigned(address.zone),
                unsigned(address.net), unsigned(address.node), unsigned(address.point));
  BsoAddress again;
  check(parse_bso_address(canonical, 0, &again));
  check(again.zone == address.zone && again.net == address.net && again.node == address.node &&
        again.point == address.point);
  const FidoAddress header = parse_fido_address(canonical);
  check(uint16_t(header.zone) == address.zone && uint16_t(header.net) == address.net &&
        uint16_t(header.node) == address.node && uint16_t(header.point) == address.point);

  const std::string outbound = "/srv/out";
  BsoNodeFiles files = bso_node_files(outbound + "/", own_zone, address);
  check(files.zone_directory.compare(0, outbound.size(), outbound) == 0);
  std::string_view zone_suffix = std::string_view(files.zone_directory).substr(outbound.size());
  check(zone_suffix.empty() || (zone_suffix.size() == 4 && zone_suffix[0] == '.' &&
                                hex_name(zone_suffix.substr(1), 3)));
  std::string_view rest = std::string_view(files.request).substr(files.zone_directory.size());
  check(rest.size() > 1 && rest[0] == '/' && hex_name(rest.substr(1), 8));
  check(rest.find("..") == std::string_view::npos);
  if (address.point != 0) {
    check(rest.substr(9, 5) == ".pnt/" && hex_name(rest.substr(14), 8) &&
          rest.substr(22) == ".req");
  } else {
    check(rest.substr(9) == ".req");
  }
  return 0;
}
