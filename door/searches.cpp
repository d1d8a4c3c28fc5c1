#include "door/searches.h"

#include <string>
#include <string_view>

#include "common/network_list.h"
#include "door/door_config.h"
#include "door/list_search.h"
#include "door/network_select.h"
#include "door/prompts.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

constexpr int kKeywordLength = 15;
constexpr int kFileNameTextLength = 12;
constexpr int kKeywordPageLines = 21;   // the heading and 20 results
constexpr int kFileNamePageLines = 22;  // 22 results on the first page, 21 after

enum class SearchKind { kKeyword, kMultiNode, kFileName };

// What one search counts while it runs; there is no result list, every
// result is printed as it is found.
struct SearchRun {
  SearchKind kind;
  int match_count = 0;
  int line_count = 0;
  bool stopped = false;  // the caller declined to go on
};

// A remote list's text goes to the caller's terminal: its control bytes
// (an escape sequence, a form feed, a lone CR) would act there instead of
// being shown, so each becomes a blank. Letters are shown in upper case.
std::string shown_text(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    uint8_t b = static_cast<uint8_t>(c);
    c = b < 0x20 || b == 0x7F ? ' ' : dos::ascii_upper(c);
  }
  return shown;
}

// Reads the search text in yellow, upper case.
std::string read_search_text(int max_length) {
  kit::set_colour(colour::kYellow);
  char buffer[kKeywordLength + 1] = {};
  kit::line_input(buffer, max_length, 0x20, 0x7F);
  return dos::ascii_upper(std::string_view(buffer));
}

// Enter means yes.
bool answered_yes() { return wait_yes_no(true); }

void print_heading_again(const SearchRun& run) {
  if (run.kind != SearchKind::kFileName)
    kit::print_formatted("@\x07\n\rFile Name    Node Address  Description");
}

// Asks whether to go on; false (and the stop flag) when the caller says no.
bool continue_listing(SearchRun* run) {
  kit::set_colour(colour::kGrey);
  kit::clear_key_buffer();
  kit::print_formatted("\n\rContinue Listing Files [");
  kit::set_colour(run->kind == SearchKind::kKeyword ? colour::kLightCyan : colour::kCyan);
  kit::print_formatted("Y");
  kit::set_colour(colour::kGrey);
  kit::print_formatted("/n]");
  if (!answered_yes()) {
    kit::display("n\r");
    run->stopped = true;
    return false;
  }
  run->line_count = 1;
  kit::clear_screen();
  print_heading_again(*run);
  return true;
}

// The results of one list, shown with the address of the system whose list
// it is.
class KeywordResults : public KeywordSink {
 public:
  KeywordResults(SearchRun* run, const std::string& address) : run_(run), address_(address) {}
  bool on_matching_line(bool shown, std::string_view name, std::string_view line) override {
    if (shown) {
      ++run_->match_count;
      kit::print_formatted("\n\r@\x0f%-12.12s ", shown_text(name).c_str());
      kit::set_colour(colour::kLightRed);
      kit::print_formatted("%-13s", address_.c_str());
      kit::print_formatted("@\x0b %-51.51s", shown_text(text_after_first_word(line)).c_str());
      ++run_->line_count;
    }
    if (run_->line_count >= kKeywordPageLines) return continue_listing(run_);
    return true;
  }

 private:
  SearchRun* run_;
  const std::string& address_;
};

class FileNameResults : public FileNameSink {
 public:
  explicit FileNameResults(SearchRun* run) : run_(run) {}
  // The system whose list is searched next.
  void set_address(const std::string* address) { address_ = address; }
  bool on_matching_name(std::string_view name) override {
    ++run_->match_count;
    ++run_->line_count;
    if (run_->match_count == 1) kit::clear_screen();
    kit::print_formatted("\n\r@\x03 Found@\x0b \xc4\xc4>@\x0f %-12.12s@\x0a  Node Address@\x0e %-34s",
                         shown_text(name).c_str(), address_->c_str());
    if (run_->line_count == kFileNamePageLines) return continue_listing(run_);
    return true;
  }

 private:
  SearchRun* run_;
  const std::string* address_ = nullptr;
};

// The keyword search of one system's list; `clear_first` is set for K, and
// for M's slot 0, the only heading M clears the screen for.
void search_one_list_for_keyword(const PathsRecord& paths, const NetworkEntry& entry,
                                 SearchRun* run, KeywordScan* scan, bool clear_first) {
  if (!network_entry_in_use(entry) || run->stopped) return;
  if (clear_first) kit::clear_screen();
  ++run->line_count;
  kit::print_formatted("@\x07\n\rFile Name    Node Address  Description ");
  KeywordResults results(run, entry.address);
  scan_list_for_keyword(file_list_path(paths, entry), scan, &results);
}

// The end of a search: `not_found` (with the search text) when nothing
// matched, else the count; then a key.
void show_end_texts(const SearchRun& run, const std::string& text, const char* not_found) {
  if (run.match_count == 0) {
    kit::print_formatted(not_found, text.c_str());
    show_any_key_prompt(AnyKey::kYellowOnLine);
  } else {
    kit::print_formatted("@\x0c\n\r\n\r %d@\x0e Files Found Matching@\x0f %s", run.match_count,
                         text.c_str());
    show_any_key_prompt(AnyKey::kIndented);
  }
  wait_any_key();
}

// Gives each listed system to `search_one` in turn, slots 0 to 199; slots
// missing from the network list are passed over. The current system does
// not change.
template <typename SearchOne>
void visit_every_slot(const DoorNetworks& networks, SearchOne search_one) {
  for (int slot = 0; slot < kNetworkSlots; ++slot) {
    const NetworkEntry* entry = door_network_entry(networks, slot);
    if (entry == nullptr) continue;
    search_one(slot, *entry);
  }
}

// K's and M's prompt after their titles; the keyword read.
std::string ask_keyword() {
  kit::print_formatted("@\x07\n\r\n\r  If Unsure Of Spelling, Only Enter Partial Text.");
  kit::print_formatted("@\x03\n\r\n\r  Key Word To Search For: > ");
  return read_search_text(kKeywordLength);
}

void show_keyword_end(const SearchRun& run, const std::string& keyword) {
  show_end_texts(run, keyword, "@\x0c\n\r\n\r %s@\x0f Key Word Not Found On File Listings!\n\r");
}

}  // namespace

// The file-name text loses its leading "*" characters and everything from
// the next "*" on; "?" is an ordinary character. A text of "*" only leaves
// nothing, which matches every name: the empty input already stands for
// "*.*", and a caller typing only stars asks for everything.
std::string reduce_file_name_text(std::string_view text) {
  size_t start = text.find_first_not_of('*');
  if (start == std::string_view::npos) return {};
  std::string_view rest = text.substr(start);
  return std::string(rest.substr(0, rest.find('*')));
}

void keyword_search(DoorState& state) {
  SearchRun run{SearchKind::kKeyword};
  kit::clear_screen();
  kit::print_formatted("@\x07\n\r\n\r  FREQ MOXEL@\x07 Key Word Text Searching Utility For@\x03 %s",
                       state.area.address().c_str());
  std::string keyword = ask_keyword();
  kit::print_formatted("@\x07\n\r  Do You Want To Search For >@\x0b %s@\x07 [Y/n]", keyword.c_str());
  if (!answered_yes()) return;
  kit::print_formatted("\n\r Searching........");
  KeywordScan scan;
  scan.keyword = keyword;
  // The menu, and with it K, is reached only once a system is current.
  if (state.area.entry != nullptr)
    search_one_list_for_keyword(state.paths, *state.area.entry, &run, &scan, true);
  show_keyword_end(run, keyword);
}

void multi_node_search(DoorState& state) {
  SearchRun run{SearchKind::kMultiNode};
  kit::clear_screen();
  kit::print_formatted("@\x07\n\r\n\r  FREQ MOXEL@\x07 Multi-Node Key Word Text Searching Utility.");
  std::string keyword = ask_keyword();
  kit::print_formatted("@\x03\n\r  Do You Want To Search For >@\x0b %s@\x0b [Y/n]", keyword.c_str());
  if (!answered_yes()) return;
  kit::print_formatted("\n\r Searching........");
  // One scan state for the whole search: the last shown name carries over
  // from one list to the next, as does the current file name.
  KeywordScan scan;
  scan.keyword = keyword;
  visit_every_slot(state.networks, [&](int slot, const NetworkEntry& entry) {
    search_one_list_for_keyword(state.paths, entry, &run, &scan, slot == 0);
  });
  show_keyword_end(run, keyword);
}

void filename_search(DoorState& state) {
  SearchRun run{SearchKind::kFileName};
  kit::clear_screen();
  kit::print_formatted("@\x03\n\rFuzzy File Name Search, Wild Cards (@\x0b*.*@\x03) Optional\n\r");
  kit::print_formatted("@\x07\n\rAddress@\x03 %-34.34s\n\r", state.area.address().c_str());
  kit::print_formatted("@\x07\n\rFile Name To Search For: > ");
  std::string text = read_search_text(kFileNameTextLength);
  if (text.empty()) text = "*.*";
  kit::print_formatted("@\x07\n\rDo You Want To Search For >@\x03 %s@\x07 [Y/n]", text.c_str());
  if (!answered_yes()) return;
  kit::print_formatted("\n\r Searching.......");
  // The text shown at the end is the reduced one once a list in use has
  // been reached, else the text as typed.
  std::string reduced = reduce_file_name_text(text);
  bool visited = false;
  FileNameResults results(&run);
  visit_every_slot(state.networks, [&](int, const NetworkEntry& entry) {
    if (!network_entry_in_use(entry) || run.stopped) return;
    visited = true;
    results.set_address(&entry.address);
    scan_list_for_file_name(file_list_path(state.paths, entry), reduced, &results);
  });
  show_end_texts(run, visited ? reduced : text,
                 "@\x0c\n\r\n\r %s@\x0f File Name Was Not Found On FREQ List!\n\r");
}
