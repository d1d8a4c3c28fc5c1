// Drop-file parsers on arbitrary bytes: the first byte picks the format.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/kit/drop_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const kit::DropFormat kFormats[] = {
      kit::DropFormat::kDoor32Sys, kit::DropFormat::kDoorSys, kit::DropFormat::kDorinfo,
      kit::DropFormat::kExitinfo,  kit::DropFormat::kChainTxt, kit::DropFormat::kSfdoors,
      kit::DropFormat::kCallinfo};
  kit::DropFormat format = kFormats[data[0] % 7];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kit::DropInfo info;
  kit::DropStatus status = kit::parse_drop_file(format, bytes, &info);
  if (status.ok) {
    if (info.caller_name.empty() || info.caller_name.size() > kit::kMaxCallerName) __builtin_trap();
    if (info.screen_length < 2 || info.screen_length > 999) __builtin_trap();
    if (info.minutes_left < 0 || info.baud_rate < 0) __builtin_trap();
  }
  return 0;
}
