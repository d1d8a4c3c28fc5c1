// Text form of the configuration files: parser, formatter and the full
// network-list image. See config_text.h for the format.
#include "tools/freqcfg/config_text.h"

#include <array>
#include <cstdio>
#include <optional>

#include "common/fido_address.h"
#include "platform/dos/dos.h"

namespace {

// ------------------------------------------------------------ field tables

// One key of a section: a text of at most `width` bytes or a 16-bit number.
template <typename Record>
struct FieldSpec {
  const char* key;
  std::string Record::*text;  // null for a number
  int16_t Record::*number;    // null for a text
  size_t width;
};

using PathsField = FieldSpec<PathsRecord>;
using AreaField = FieldSpec<NetworkEntry>;

constexpr size_t kDir = paths_field::kDirectory;

const std::array<PathsField, 11> kPathsFields = {{
    {"msgbase_type", nullptr, &PathsRecord::msgbase_type, 0},
    {"msgbase_path", &PathsRecord::msgbase_path, nullptr, kDir},
    {"netmail_dir", &PathsRecord::netmail_dir, nullptr, kDir},
    {"inbound_dir", &PathsRecord::inbound_dir, nullptr, kDir},
    {"download_dir", &PathsRecord::download_dir, nullptr, kDir},
    {"filelist_dir", &PathsRecord::filelist_dir, nullptr, kDir},
    {"log_file", &PathsRecord::log_file, nullptr, kDir},
    {"hudson_board", nullptr, &PathsRecord::hudson_board, 0},
    {"own_address", &PathsRecord::own_address, nullptr, paths_field::kOwnAddress},
    {"pastdue_days", nullptr, &PathsRecord::pastdue_days, 0},
    {"daily_limit", nullptr, &PathsRecord::daily_limit, 0},
}};

const std::array<AreaField, 4> kAreaFields = {{
    {"filelist_name", &NetworkEntry::filelist_name, nullptr, network_field::kFilelistName},
    {"address", &NetworkEntry::address, nullptr, network_field::kAddress},
    {"description", &NetworkEntry::description, nullptr, network_field::kDescription},
    {"hold_flag", &NetworkEntry::hold_flag, nullptr, network_field::kHoldFlag},
}};

template <typename Record, size_t N>
std::string key_list(const std::array<FieldSpec<Record>, N>& fields) {
  std::string keys;
  for (const auto& f : fields) {
    if (!keys.empty()) keys += ", ";
    keys += f.key;
  }
  return keys;
}

// ---------------------------------------------------------- value quoting

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool needs_quotes(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == ' ' || value.back() == ' ' || value.front() == '"') return true;
  for (unsigned char c : value) {
    if (!is_printable(c)) return true;
  }
  return false;
}

std::string hex_byte(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
  return buffer;
}

std::string byte_name(unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%02X", c);
  return buffer;
}

std::string quote_value(std::string_view value) {
  if (!needs_quotes(value)) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (is_printable(c)) {
      out += char(c);
    } else {
      out += hex_byte(c);
    }
  }
  out += '"';
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* const kQuoteHint =
    "printable ASCII; other bytes as \\xHH inside double quotes";

// The bytes a written value stands for; false with *problem set when it is
// not a valid value.
bool unquote_value(std::string_view raw, std::string* value, std::string* problem) {
  value->clear();
  if (raw.empty() || raw.front() != '"') {
    for (unsigned char c : raw) {
      if (!is_printable(c)) {
        *problem = "byte " + byte_name(c) + " in a bare value (" + kQuoteHint + ")";
        return false;
      }
    }
    *value = std::string(raw);
    return true;
  }
  if (raw.size() < 2 || raw.back() != '"') {
    *problem = "quoted value without its closing double quote (\"...\" at the end of the line)";
    return false;
  }
  std::string_view inner = raw.substr(1, raw.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    unsigned char c = inner[i];
    if (c != '\\') {
      if (!is_printable(c)) {
        *problem = "byte " + byte_name(c) + " in a quoted value (" + kQuoteHint + ")";
        return false;
      }
      *value += char(c);
      continue;
    }
    if (i + 1 < inner.size() && inner[i + 1] == '\\') {
      *value += '\\';
      ++i;
      continue;
    }
    if (i + 3 < inner.size() && (inner[i + 1] == 'x' || inner[i + 1] == 'X') &&
        hex_digit(inner[i + 2]) >= 0 && hex_digit(inner[i + 3]) >= 0) {
      *value += char(hex_digit(inner[i + 2]) * 16 + hex_digit(inner[i + 3]));
      i += 3;
      continue;
    }
    *problem = "bad escape in a quoted value (\\\\ or \\xHH with two hex digits)";
    return false;
  }
  return true;
}

// A whole number in the 16-bit signed range, written in decimal.
enum class NumberParse { kOk, kNotANumber, kOutOfRange };

NumberParse parse_int16(std::string_view text, int16_t* out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return NumberParse::kNotANumber;
  long value = 0;
  bool too_big = false;
  for (char c : text) {
    if (c < '0' || c > '9') return NumberParse::kNotANumber;
    if (!too_big) value = value * 10 + (c - '0');
    if (value > 32768) too_big = true;
  }
  if (negative) value = -value;
  if (too_big || value < -32768 || value > 32767) return NumberParse::kOutOfRange;
  *out = static_cast<int16_t>(value);
  return NumberParse::kOk;
}

// ------------------------------------------------------- value checks

constexpr uint32_t kMaxZone = 4095;
constexpr uint32_t kMaxAddressPart = 65535;

// zone:net/node[.point], or net/node[.point] when the zone may be left out
// (the own zone then), as read_exact_fido_address reads it; zone 1..4095,
// the other parts 0..65535.
bool is_fido_address(std::string_view text, bool zone_required) {
  FidoAddressNumbers read;
  if (!read_exact_fido_address(text, &read)) return false;
  if (read.has_zone ? (read.zone < 1 || read.zone > kMaxZone) : zone_required) return false;
  return read.net <= kMaxAddressPart && read.node <= kMaxAddressPart &&
         read.point <= kMaxAddressPart;
}

const char* const kOwnAddressForm =
    "zone:net/node or zone:net/node.point; zone 1 to 4095, net, node and point 0 to 65535";
const char* const kAreaAddressForm =
    "[zone:]net/node[.point]; zone 1 to 4095, net, node and point 0 to 65535";
const char* const kMsgbaseTypes = "1 Hudson, 2 JAM, 3 stored *.MSG messages";

// ------------------------------------------------------------------ parser

class Parser {
 public:
  Parser(std::string_view file_name, ConfigText* config, std::string* error)
      : file_name_(file_name), config_(config), error_(error) {}

  bool run(std::string_view text);
  // After run: the values the programs would refuse at start-up or at the
  // first delivery, each reported at the line that gave it.
  bool check_values();

 private:
  enum class Section { kNone, kPaths, kArea };

  bool fail_at(int line, const std::string& problem) {
    line_ = line;
    return fail(problem);
  }
  bool fail(const std::string& problem) {
    *error_ = std::string(file_name_) + ":" + std::to_string(line_) + ": " + problem;
    return false;
  }
  bool header(std::string_view inner);
  bool key_value(std::string_view line);
  template <typename Record, size_t N>
  bool assign(const std::array<FieldSpec<Record>, N>& fields, const char* section,
              Record* record, std::array<int, N>* seen, std::string_view key,
              std::string_view raw);

  std::string_view file_name_;
  ConfigText* config_;
  std::string* error_;
  int line_ = 0;
  Section section_ = Section::kNone;
  int paths_line_ = 0;
  std::array<int, 11> paths_seen_{};
  std::array<int, kNetworkSlots> area_line_{};
  std::array<int, kNetworkSlots> address_line_{};
  std::array<std::optional<NetworkEntry>, kNetworkSlots> areas_;
  std::array<int, 4> area_seen_{};
  int area_slot_ = 0;
};

bool Parser::run(std::string_view text) {
  *config_ = ConfigText{};
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;
    bool ok = line.front() == '[' ? header(line) : key_value(line);
    if (!ok) return false;
  }
  if (paths_line_ == 0) {
    line_ = std::max(line_, 1);
    return fail("no [paths] section (the file must have one)");
  }
  for (auto& area : areas_) {
    if (!area) continue;
    area->hold = hold_flag_holds(area->hold_flag);  // as the list's reader decodes it
    config_->areas.push_back(std::move(*area));
  }
  return true;
}

bool Parser::check_values() {
  auto line_of = [this](const char* key) {
    for (size_t i = 0; i < kPathsFields.size(); ++i) {
      if (std::string_view(kPathsFields[i].key) == key) return paths_seen_[i];
    }
    return 0;
  };
  const PathsRecord& paths = config_->paths;
  if (int line = line_of("msgbase_type"); line == 0) {
    return fail_at(paths_line_, std::string("msgbase_type missing in [paths] (") +
                                    kMsgbaseTypes + ")");
  } else if (!message_base_type(paths.msgbase_type)) {
    return fail_at(line, "msgbase_type " + std::to_string(paths.msgbase_type) +
                             " is not a message base type (" + kMsgbaseTypes + ")");
  }
  if (int line = line_of("own_address"); line == 0) {
    return fail_at(paths_line_,
                   std::string("own_address missing in [paths] (") + kOwnAddressForm + ")");
  } else if (paths.own_address.empty()) {
    return fail_at(line, std::string("own_address is empty (") + kOwnAddressForm + ")");
  } else if (!is_fido_address(paths.own_address, true)) {
    return fail_at(line, "own_address " + quote_value(paths.own_address) +
                             " is not an address (" + kOwnAddressForm + ")");
  }
  for (const NetworkEntry& area : config_->areas) {
    if (area.address.empty() || is_fido_address(area.address, false)) continue;
    return fail_at(address_line_[area.slot], "address " + quote_value(area.address) +
                                                 " of [area " + std::to_string(area.slot + 1) +
                                                 "] is not an address (" + kAreaAddressForm +
                                                 ")");
  }
  return true;
}

bool Parser::header(std::string_view line) {
  if (line.back() != ']') return fail("section header without ']' ([paths] or [area N])");
  std::string name = dos::ascii_lower(trim(line.substr(1, line.size() - 2)));
  if (name == "paths") {
    if (paths_line_ != 0) {
      return fail("duplicate section [paths] (first at line " +
                  std::to_string(paths_line_) + ")");
    }
    paths_line_ = line_;
    section_ = Section::kPaths;
    return true;
  }
  const std::string_view kArea = "area";
  std::string_view rest = name;
  if (rest.substr(0, kArea.size()) == kArea && rest.size() > kArea.size() &&
      is_blank(rest[kArea.size()])) {
    std::string_view digits = trim(rest.substr(kArea.size()));
    int16_t number = 0;
    NumberParse parsed = parse_int16(digits, &number);
    bool all_digits = !digits.empty() &&
                      digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      if (parsed != NumberParse::kOk || number < 1 || number > kNetworkSlots) {
        return fail("area number " + std::string(digits) + " outside 1 to " +
                    std::to_string(kNetworkSlots) + " (areas 1 to " +
                    std::to_string(kNetworkSlots) + ")");
      }
      const int slot = number - 1;
      if (areas_[slot]) {
        return fail("duplicate section [area " + std::to_string(number) +
                    "] (first at line " + std::to_string(area_line_[slot]) + ")");
      }
      areas_[slot].emplace();
      areas_[slot]->slot = static_cast<int16_t>(slot);
      area_line_[slot] = line_;
      area_slot_ = slot;
      area_seen_ = {};
      section_ = Section::kArea;
      return true;
    }
  }
  return fail("unknown section [" + std::string(trim(line.substr(1, line.size() - 2))) +
              "] (sections: [paths], [area 1] to [area " +
              std::to_string(kNetworkSlots) + "])");
}

bool Parser::key_value(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return fail("line without '=' (key = value)");
  std::string key = dos::ascii_lower(trim(line.substr(0, eq)));
  std::string_view raw = trim(line.substr(eq + 1));
  switch (section_) {
    case Section::kNone:
      return fail("key " + key + " before any section (starts with [paths])");
    case Section::kPaths:
      return assign(kPathsFields, "[paths]", &config_->paths, &paths_seen_, key, raw);
    case Section::kArea:
      if (!assign(kAreaFields, "[area N]", &*areas_[area_slot_], &area_seen_, key, raw)) {
        return false;
      }
      if (key == "address") address_line_[area_slot_] = line_;
      return true;
  }
  return false;
}

template <typename Record, size_t N>
bool Parser::assign(const std::array<FieldSpec<Record>, N>& fields,
                    const char* section, Record* record, std::array<int, N>* seen,
                    std::string_view key_text, std::string_view raw) {
  const std::string key(key_text);
  for (size_t i = 0; i < N; ++i) {
    const FieldSpec<Record>& f = fields[i];
    if (key != f.key) continue;
    if ((*seen)[i] != 0) {
      return fail("duplicate key " + key + " (first at line " +
                  std::to_string((*seen)[i]) + ")");
    }
    (*seen)[i] = line_;
    if (f.number != nullptr) {
      switch (parse_int16(raw, &(record->*f.number))) {
        case NumberParse::kOk: return true;
        case NumberParse::kNotANumber:
          return fail(key + " is not a number (whole number, -32768 to 32767)");
        case NumberParse::kOutOfRange:
          return fail(key + " out of range (-32768 to 32767)");
      }
      return false;
    }
    std::string value, problem;
    if (!unquote_value(raw, &value, &problem)) return fail(key + ": " + problem);
    if (value.find('\0') != std::string::npos) {
      return fail(key + ": byte 0x00 cannot be stored (it ends a text field)");
    }
    if (value.size() > f.width) {
      return fail("value of " + key + " too long: " + std::to_string(value.size()) +
                  " bytes (at most " + std::to_string(f.width) + ")");
    }
    record->*f.text = std::move(value);
    return true;
  }
  return fail("unknown key " + key + " in " + section + " (keys: " + key_list(fields) +
              ")");
}

// --------------------------------------------------------------- formatter

void format_line(std::string* out, const char* key, std::string_view value) {
  *out += key;
  *out += " =";
  if (!value.empty()) {
    *out += ' ';
    *out += value;
  }
  *out += '\n';
}

template <typename Record, size_t N>
void format_fields(std::string* out, const std::array<FieldSpec<Record>, N>& fields,
                   const Record& record) {
  for (const auto& f : fields) {
    if (f.number != nullptr) {
      format_line(out, f.key, std::to_string(record.*f.number));
    } else {
      format_line(out, f.key, quote_value(record.*f.text));
    }
  }
}

}  // namespace

bool parse_config_text(std::string_view text, std::string_view file_name,
                       ConfigText* config, std::string* error) {
  Parser parser(file_name, config, error);
  return parser.run(text);
}

bool parse_checked_config_text(std::string_view text, std::string_view file_name,
                               ConfigText* config, std::string* error) {
  Parser parser(file_name, config, error);
  return parser.run(text) && parser.check_values();
}

std::string format_config_text(const ConfigText& config) {
  std::string out = "[paths]\n";
  format_fields(&out, kPathsFields, config.paths);
  for (const NetworkEntry& e : config.areas) {
    out += "\n[area " + std::to_string(e.slot + 1) + "]\n";
    format_fields(&out, kAreaFields, e);
  }
  return out;
}

ConfigText config_from_files(const PathsRecord& paths, const NetworkList& list,
                             std::vector<std::string>* notes) {
  ConfigText config;
  config.paths = paths;
  std::array<bool, kNetworkSlots> first_seen{};
  for (const NetworkEntry& e : list.entries) {
    const std::string where = "record for slot " + std::to_string(e.slot);
    if (e.slot < 0 || e.slot >= kNetworkSlots) {
      notes->push_back(where + " (area " + std::to_string(e.slot + 1) +
                       ") is outside 1 to 200; the door never uses it");
      continue;
    }
    if (first_seen[e.slot]) {
      notes->push_back(where + " (area " + std::to_string(e.slot + 1) +
                       ") is hidden by a later record for the same slot");
      continue;
    }
    first_seen[e.slot] = true;
    if (network_entry_in_use(e)) config.areas.push_back(e);
  }
  return config;
}

std::string network_file_image(const ConfigText& config) {
  std::array<const NetworkEntry*, kNetworkSlots> by_slot{};
  for (const NetworkEntry& e : config.areas) {
    if (e.slot >= 0 && e.slot < kNetworkSlots) by_slot[e.slot] = &e;
  }
  std::string image;
  image.reserve(kNetworkSlots * kNetworkEntrySize);
  for (int slot = 0; slot < kNetworkSlots; ++slot) {
    NetworkEntry e;
    if (by_slot[slot] != nullptr) {
      e = *by_slot[slot];
      e.link_area = {};
    } else {
      e.filelist_name = kAreaNotInUse;
    }
    e.slot = static_cast<int16_t>(slot);
    image += encode_network_entry(e);
  }
  return image;
}
