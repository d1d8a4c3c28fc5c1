// E, P and S: the request queue looked at and changed before generation.
// Only the in-memory queue changes; no file or table is touched.
#include "door/queue_edit.h"

#include "door/request_queue.h"
#include "platform/kit/kit.h"

namespace {

// Removes the entry at `position` (1-based): later entries move down, all
// their fields together, so positions stay without gaps and in order.
// Returns the removed file's name.
std::string remove_entry(int position) {
  RequestQueue& q = request_queue;
  std::string removed = q.entries[position - 1].file_name;
  for (int i = position; i < q.queue_count; ++i) q.entries[i - 1] = std::move(q.entries[i]);
  q.entries[q.queue_count - 1] = QueueEntry{};
  --q.queue_count;
  return removed;
}

// One entry: removed after a yes. True when the dialogue goes on.
bool edit_single_entry() {
  const std::string& name = request_queue.entries[0].file_name;
  kit::print_formatted("@\x0e\n\rThe Following File Is In The FREQ Queue");
  kit::print_formatted("@\x0f\n\r\n\rFile Name: @\x0c%s", name.c_str());
  kit::print_formatted("@\x0f\n\r\n\rRemove@\x0c %s@\x0f From The Queue@\x0e [N/y]", name.c_str());
  if (!wait_yes_no(false)) return false;
  kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed From The Queue", name.c_str());
  show_continue_prompt();
  remove_entry(1);
  return true;
}

// Two or three entries: one removed by its number. True when the dialogue
// goes on.
bool edit_numbered_entries() {
  static const char* const kNumberLines[kQueueCapacity] = {
      "@\x0f\n\r\n\rFile Number 1: @\x0c%s",
      "@\x0f\n\r\n\rFile Number 2: @\x0c%s",
      "@\x0f\n\r\n\rFile Number 3: @\x0c%s",
  };
  const int count = request_queue.queue_count;
  kit::print_formatted("@\x0e\n\rThe Following Files Are In The FREQ Queue");
  for (int i = 0; i < count; ++i)
    kit::print_formatted(kNumberLines[i], request_queue.entries[i].file_name.c_str());
  kit::print_formatted("@\x0f\n\r\n\rType Number Of File To Remove From Queue Or@\x0e Q@\x0f To@\x0e Quit");
  char key = kit::get_answer(count == 2 ? "12Q" : "123Q");
  if (key == 'Q') return false;
  int position = key - '0';
  std::string removed = remove_entry(position);
  // The third entry's confirmation has always read "Form": callers know it so.
  if (position == 3) {
    kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed Form The Queue", removed.c_str());
  } else {
    kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed From The Queue", removed.c_str());
  }
  show_continue_prompt();
  return true;
}

}  // namespace

void edit_queue() {
  for (bool again = true; again;) {
    kit::clear_screen();
    switch (request_queue.queue_count) {
      case 0:
        kit::print_formatted("@\x0c\n\r\n\rThe@\x0f FREQ Queue@\x0c Is Empty!");
        show_continue_prompt();
        again = false;
        break;
      case 1:
        again = edit_single_entry();
        break;
      default:
        again = edit_numbered_entries();
        break;
    }
  }
}

void purge_queue() {
  kit::clear_screen();
  if (request_queue.queue_count <= 0) {
    kit::print_formatted("@\x0c\n\r\n\r\n\rThere Are No Files In The FREQ Queue!\n\r");
    show_continue_prompt();
    return;
  }
  kit::print_formatted(
      "@\x0c\n\r\n\r Warning!@\x0f This Will Remove@\x0e All Files@\x0f From The FREQ Queue!");
  kit::print_formatted("@\x0f\n\r\n\r Do You Want To Continue ");
  show_choice('N', 'y');
  if (!wait_yes_no(false)) return;
  kit::print_formatted("@\x0e\n\r\n\r The FREQ Queue Has Been Purged Of All Files");
  kit::print_formatted("@\x0f\n\r\n\r Any Key To Continue [@\x0c\xfe@\x0f]");
  wait_any_key();
  request_queue = RequestQueue{};
}

void show_queue() {
  kit::clear_screen();
  kit::print_formatted("@\x0e\n\rThe FREQ Queue Contains The Following File(s).");
  for (int i = 0; i < request_queue.queue_count; ++i) {
    kit::print_formatted("@\x0a\n\r\n\rFILE %d:\n\r", i + 1);
    kit::print_formatted("@\x0f%-79.79s", request_queue.entries[i].list_line.c_str());
  }
  kit::print_formatted("@\x0f\n\r\n\rAny Key To Continue [@\x0c\xfe@\x0f]");
  wait_any_key();
}
