// The file-list operations L and A and the request queue they fill.
#include "door/request_queue.h"

#include "common/files_table.h"
#include "door/network_select.h"
#include "door/prompts.h"
#include "door/remote_file_list.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// A file line names `name` when its text up to the first space is `name`.
// `name` holds no space (is_requestable_name and the typed range see to
// that), so equal leading characters followed by a space or the end are
// the whole first word.
bool names_file(std::string_view line, std::string_view name) {
  if (!is_file_line(line) || line.size() < name.size()) return false;
  if (line.size() > name.size() && line[name.size()] != ' ') return false;
  return dos::equal_ignore_case(line.substr(0, name.size()), name);
}

void show_missing_list(const PathsRecord& paths) {
  kit::clear_screen();
  kit::print_formatted("\n\r@\x0f Systems ASCII File List %s Is Missing!\n\r",
                       paths.filelist_dir.c_str());
  kit::print_formatted(" Correct Your Paths In MOXELCFG.EXE....\n\r");
  // Shown in the white the first line set.
  prompt_any_key(AnyKey::kUnboxed);
}

void show_queue_full() {
  kit::print_formatted("@\x0c\n\rQueue Is Full, Files Must Be FREQ'ed!\n\r");
  prompt_any_key(AnyKey::kNoBlankBeforeBox);
}

void store_entry(DoorState& state, const std::string& file_name, const std::string& list_line) {
  QueueEntry& entry = state.queue.entries[state.queue.queue_count];
  entry.user_name = state.session.user_name;
  entry.file_name = file_name;
  entry.node_address = state.area.address();
  entry.list_line = list_line;
  entry.hold = state.area.holds();
  ++state.queue.queue_count;
}

// One name found in the list: stored when there is room. True when the
// caller wants to add another.
bool take_found_name(DoorState& state, const std::string& file_name,
                     const std::string& list_line) {
  if (state.queue.queue_count >= kQueueCapacity) {
    show_queue_full();
    return false;
  }
  store_entry(state, file_name, list_line);
  if (state.queue.queue_count == kQueueCapacity) {
    kit::print_formatted("\n\r@\x0c%s@\x0f Has Been Added To Restore Queue.\n\r",
                         file_name.c_str());
    show_queue_full();
    return false;
  }
  kit::print_formatted("\n\r@\x0c%s@\x0f Has Been Added To The FREQ Queue.", file_name.c_str());
  kit::print_formatted("@\x0f\n\rDo You Want To Add Another File To The FREQ Queue ");
  show_choice('Y', 'n');
  return wait_yes_no(true);
}

// True when the caller wants to try another name.
bool report_not_found(const std::string& file_name) {
  kit::clear_screen();
  kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Was Not Found On FREQ List For This Address.\n\r",
                       file_name.c_str());
  kit::print_formatted("@\x0e\n\rDo You Want To Add Another File To Queue [Y/n]");
  return wait_yes_no(true);
}

}  // namespace

bool find_list_line(std::string_view path_text, std::string_view name,
                    std::string* list_line) {
  FileListReader list;
  if (!list.open(path_text)) return false;
  std::string_view line;
  while (list.next_line(&line)) {
    if (names_file(line, name)) {
      list_line->assign(line.substr(0, kListLineLength));
      return true;
    }
  }
  return false;
}

void show_file_list(DoorState& state) {
  std::string path = current_file_list_path(state);
  kit::control.screen_length = state.session.saved_screen_length;
  bool shown = kit::send_screen_file(path.c_str());
  kit::control.screen_length = kUnpagedScreenLength;
  if (!shown) {
    // The message names the configured directory: that is what the sysop
    // corrects.
    show_missing_list(state.paths);
    return;
  }
  // The menu is drawn over the screen next: the caller reads the list's
  // last page (or the page where the list was stopped) first.
  prompt_any_key(AnyKey::kIndented);
}

void add_to_queue(DoorState& state) {
  kit::clear_screen();
  for (;;) {
    kit::print_formatted("@\x0f\n\rHit@\x0c [ENTER]@\x0f At The Prompt To Quit.");
    kit::print_formatted("@\x07\n\r\n\rFile From@\x03 %s@\x07 To Add To FREQ Queue: ",
                         state.area.address().c_str());
    kit::set_colour(colour::kYellow);
    char typed[kTypedNameLength + 1];
    kit::line_input(typed, kTypedNameLength, 0x20, 0x7F);
    if (typed[0] == '\0') return;
    std::string file_name = dos::ascii_upper(typed);
    kit::print_formatted("\n\rSearching.......");
    // A name that could be a path, or more than one file, is never looked
    // for: it must reach neither a request nor FILES.
    std::string list_line;
    bool found = is_requestable_name(file_name) &&
                 find_list_line(current_file_list_path(state), file_name, &list_line);
    bool another =
        found ? take_found_name(state, file_name, list_line) : report_not_found(file_name);
    if (!another) return;
  }
}
