#include "door/searches.h"

#include <string>
#include <string_view>

#include "common/network_list.h"
#include "door/door_config.h"
#include "door/list_search.h"
#include "door/network_select.h"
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

bool area_in_use() { return !dos::equal_ignore_case(current_area.filelist_name, kAreaNotInUse); }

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

// Reads the search text in attribute 0x0E, upper case.
std::string read_search_text(int max_length) {
  kit::set_colour(0x0E);
  char buffer[kKeywordLength + 1] = {};
  kit::line_input(buffer, max_length, 0x20, 0x7F);
  return dos::ascii_upper(std::string_view(buffer));
}

bool answered_yes() { return kit::get_answer("YN\r") != 'N'; }

void print_heading_again(const SearchRun& run) {
  if (run.kind != SearchKind::kFileName)
    kit::print_formatted("@\x07\n\rFile Name    Node Address  Description");
}

// Asks whether to go on; false (and the stop flag) when the caller says no.
bool continue_listing(SearchRun* run) {
  kit::set_colour(0x07);
  kit::clear_key_buffer();
  kit::print_formatted("\n\rContinue Listing Files [");
  kit::set_colour(run->kind == SearchKind::kKeyword ? 0x0B : 0x03);
  kit::print_formatted("Y");
  kit::set_colour(0x07);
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

class KeywordResults : public KeywordSink {
 public:
  explicit KeywordResults(SearchRun* run) : run_(run) {}
  bool on_matching_line(bool shown, std::string_view name, std::string_view line) override {
    if (shown) {
      ++run_->match_count;
      kit::print_formatted("\n\r@\x0f%-12.12s ", shown_text(name).c_str());
      kit::set_colour(0x0C);
      kit::print_formatted("%-13s", current_area.address.c_str());
      kit::print_formatted("@\x0b %-51.51s", shown_text(text_after_first_word(line)).c_str());
      ++run_->line_count;
    }
    if (run_->line_count >= kKeywordPageLines) return continue_listing(run_);
    return true;
  }

 private:
  SearchRun* run_;
};

class FileNameResults : public FileNameSink {
 public:
  explicit FileNameResults(SearchRun* run) : run_(run) {}
  bool on_matching_name(std::string_view name) override {
    ++run_->match_count;
    ++run_->line_count;
    if (run_->match_count == 1) kit::clear_screen();
    kit::print_formatted("\n\r@\x03 Found@\x0b \xc4\xc4>@\x0f %-12.12s@\x0a  Node Address@\x0e %-34s",
                         shown_text(name).c_str(), current_area.address.c_str());
    if (run_->line_count == kFileNamePageLines) return continue_listing(run_);
    return true;
  }

 private:
  SearchRun* run_;
};

// The keyword search of the current system's list; `clear_first` is set for
// K, and for M's slot 0, the only heading M clears the screen for.
void search_one_list_for_keyword(SearchRun* run, KeywordScan* scan, bool clear_first) {
  if (!area_in_use() || run->stopped) return;
  if (clear_first) kit::clear_screen();
  ++run->line_count;
  kit::print_formatted("@\x07\n\rFile Name    Node Address  Description ");
  KeywordResults results(run);
  scan_list_for_keyword(current_file_list_path(), scan, &results);
}

// The end of a search: `not_found` (with the search text) when nothing
// matched, else the count; then a key.
void show_end_texts(const SearchRun& run, const std::string& text, const char* not_found) {
  if (run.match_count == 0) {
    kit::print_formatted(not_found, text.c_str());
    kit::print_formatted("@\x0e Any Key To Continue [@\x0c\xfe@\x0e]");
  } else {
    kit::print_formatted("@\x0c\n\r\n\r %d@\x0e Files Found Matching@\x0f %s", run.match_count,
                         text.c_str());
    kit::print_formatted("@\x0f\n\r Any Key To Continue [@\x0c\xfe@\x0f]");
  }
  kit::get_key(true);
}

// Makes each listed slot current in turn, 0 to 199; slots missing from the
// network list are passed over. The caller's slot is put back by the main
// loop afterwards.
template <typename SearchOne>
void visit_every_slot(SearchOne search_one) {
  for (int slot = 0; slot < kNetworkSlots; ++slot) {
    if (!door_network_entry(slot)) continue;
    select_network_slot(slot);
    search_one(slot);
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

void keyword_search() {
  SearchRun run{SearchKind::kKeyword};
  kit::clear_screen();
  kit::print_formatted("@\x07\n\r\n\r  FREQ MOXEL@\x07 Key Word Text Searching Utility For@\x03 %s",
                       current_area.address.c_str());
  std::string keyword = ask_keyword();
  kit::print_formatted("@\x07\n\r  Do You Want To Search For >@\x0b %s@\x07 [Y/n]", keyword.c_str());
  if (!answered_yes()) return;
  kit::print_formatted("\n\r Searching........");
  KeywordScan scan;
  scan.keyword = keyword;
  search_one_list_for_keyword(&run, &scan, true);
  show_keyword_end(run, keyword);
}

void multi_node_search() {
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
  visit_every_slot([&](int slot) { search_one_list_for_keyword(&run, &scan, slot == 0); });
  show_keyword_end(run, keyword);
}

void filename_search() {
  SearchRun run{SearchKind::kFileName};
  kit::clear_screen();
  kit::print_formatted("@\x03\n\rFuzzy File Name Search, Wild Cards (@\x0b*.*@\x03) Optional\n\r");
  kit::print_formatted("@\x07\n\rAddress@\x03 %-34.34s\n\r", current_area.address.c_str());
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
  visit_every_slot([&](int) {
    if (!area_in_use() || run.stopped) return;
    visited = true;
    scan_list_for_file_name(current_file_list_path(), reduced, &results);
  });
  show_end_texts(run, visited ? reduced : text,
                 "@\x0c\n\r\n\r %s@\x0f File Name Was Not Found On FREQ List!\n\r");
}
