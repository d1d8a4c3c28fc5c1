// Configuration records and their text form on arbitrary input: decoding
// never reads outside its input, decode/encode/decode is stable, and any
// text the parser accepts formats to a text that parses to the same
// configuration and formats to itself; the checked reading accepts a subset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/freqcfg/config_text.h"
#include "common/network_list.h"
#include "common/paths_record.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_entry(const NetworkEntry& a, const NetworkEntry& b) {
  return a.slot == b.slot && a.filelist_name == b.filelist_name &&
         a.address == b.address && a.description == b.description &&
         a.hold_flag == b.hold_flag && a.hold == b.hold;
}

bool same_paths(const PathsRecord& a, const PathsRecord& b) {
  return encode_paths_record(a) == encode_paths_record(b);
}

void fuzz_records(std::string_view bytes) {
  PathsRecord paths = decode_paths_record(bytes);
  const std::string image = encode_paths_record(paths);
  check(image.size() == kPathsRecordSize);
  check(same_paths(decode_paths_record(image), paths));

  NetworkEntry entry = decode_network_entry(bytes);
  const std::string record = encode_network_entry(entry);
  check(record.size() == kNetworkEntrySize);
  check(same_entry(decode_network_entry(record), entry));

  NetworkList list;
  decode_network_list(bytes, &list);
  check(list.entries.size() == bytes.size() / kNetworkEntrySize);
  for (size_t i = 1; i < list.entries.size(); ++i) {
    check(list.entries[i - 1].slot <= list.entries[i].slot);
  }
  std::vector<std::string> notes;
  ConfigText shown = config_from_files(paths, list, &notes);
  ConfigText back;
  std::string error;
  const std::string text = format_config_text(shown);
  check(parse_config_text(text, "shown", &back, &error));
  check(format_config_text(back) == text);
}

// The checked reading refuses more than the plain one, never less; what it
// accepts has a usable message base type, and its own formatted text is
// accepted again.
void fuzz_checked_text(std::string_view text, bool plain_ok) {
  ConfigText config;
  std::string error;
  const bool checked_ok = parse_checked_config_text(text, "fuzz", &config, &error);
  check(checked_ok || error.rfind("fuzz:", 0) == 0);
  if (!checked_ok) return;
  check(plain_ok);
  check(config.paths.msgbase_type >= 1 && config.paths.msgbase_type <= 3);
  check(!config.paths.own_address.empty());
  ConfigText again;
  check(parse_checked_config_text(format_config_text(config), "again", &again, &error));
}

void fuzz_text(std::string_view text) {
  ConfigText config;
  std::string error;
  const bool plain_ok = parse_config_text(text, "fuzz", &config, &error);
  fuzz_checked_text(text, plain_ok);
  if (!plain_ok) {
    check(error.rfind("fuzz:", 0) == 0);
    return;
  }
  const std::string formatted = format_config_text(config);
  ConfigText again;
  check(parse_config_text(formatted, "again", &again, &error));
  check(same_paths(again.paths, config.paths));
  check(again.areas.size() == config.areas.size());
  for (size_t i = 0; i < again.areas.size(); ++i) {
    check(same_entry(again.areas[i], config.areas[i]));
  }
  check(format_config_text(again) == formatted);
  check(network_file_image(config).size() == kNetworkSlots * kNetworkEntrySize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_records(input);
  fuzz_text(input);
  return 0;
}
