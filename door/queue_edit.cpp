// E, P and S: the request queue looked at and changed before generation.
// Only the in-memory queue changes; no file or table is touched.
#include "door/queue_edit.h"

#include "door/prompts.h"
#include "platform/kit/kit.h"

namespace {

// Removes the entry at `position` (1-based): later entries move down, all
// their fields together, so positions stay without gaps and in order.
// Returns the removed file's name.
std::string remove_entry(RequestQueue& q, int position) {
  std::string removed = q.entries[position - 1].file_name;
  for (int i = position; i < q.queue_count; ++i) q.entries[i - 1] = std::move(q.entries[i]);
  q.entries[q.queue_count - 1] = QueueEntry{};
  --q.queue_count;
  return removed;
}

// One entry: removed after a yes. True when the dialogue goes on.
bool edit_single_entry(RequestQueue& queue) {
  const std::string& name = queue.entries[0].file_name;
  kit::print_formatted("@\x0e\n\rThe Following File Is In The FREQ Queue");
  kit::print_formatted("@\x0f\n\r\n\rFile Name: @\x0c%s", name.c_str());
  kit::print_formatted("@\x0f\n\r\n\rRemove@\x0c %s@\x0f From The Queue@\x0e [N/y]", name.c_str());
  if (!wait_yes_no(false)) return false;
  kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed From The Queue", name.c_str());
  prompt_any_key(AnyKey::kPlain);
  remove_entry(queue, 1);
  return true;
}

// Two or three entries: one removed by its number. True when the dialogue
// goes on.
bool edit_numbered_entries(RequestQueue& queue) {
  static const char* const kNumberLines[kQueueCapacity] = {
      "@\x0f\n\r\n\rFile Number 1: @\x0c%s",
      "@\x0f\n\r\n\rFile Number 2: @\x0c%s",
      "@\x0f\n\r\n\rFile Number 3: @\x0c%s",
  };
  const int count = queue.queue_count;
  kit::print_formatted("@\x0e\n\rThe Following Files Are In The FREQ Queue");
  for (int i = 0; i < count; ++i)
    kit::print_formatted(kNumberLines[i], queue.entries[i].file_name.c_str());
  kit::print_formatted("@\x0f\n\r\n\rType Number Of File To Remove From Queue Or@\x0e Q@\x0f To@\x0e Quit");
  char key = kit::get_answer(count == 2 ? "12Q" : "123Q");
  if (key == 'Q') return false;
  int position = key - '0';
  std::string removed = remove_entry(queue, position);
  // The third entry's confirmation has always read "Form": callers know it so.
  if (position == 3) {
    kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed Form The Queue", removed.c_str());
  } else {
    kit::print_formatted("@\x0c\n\r\n\r%s@\x0f Has Been Removed From The Queue", removed.c_str());
  }
  prompt_any_key(AnyKey::kPlain);
  return true;
}

}  // namespace

void edit_queue(DoorState& state) {
  for (bool again = true; again;) {
    kit::clear_screen();
    switch (state.queue.queue_count) {
      case 0:
        kit::print_formatted("@\x0c\n\r\n\rThe@\x0f FREQ Queue@\x0c Is Empty!");
        prompt_any_key(AnyKey::kPlain);
        again = false;
        break;
      case 1:
        again = edit_single_entry(state.queue);
        break;
      default:
        again = edit_numbered_entries(state.queue);
        break;
    }
  }
}

void purge_queue(DoorState& state) {
  kit::clear_screen();
  if (state.queue.queue_count <= 0) {
    kit::print_formatted("@\x0c\n\r\n\r\n\rThere Are No Files In The FREQ Queue!\n\r");
    prompt_any_key(AnyKey::kPlain);
    return;
  }
  kit::print_formatted(
      "@\x0c\n\r\n\r Warning!@\x0f This Will Remove@\x0e All Files@\x0f From The FREQ Queue!");
  kit::print_formatted("@\x0f\n\r\n\r Do You Want To Continue ");
  show_choice('N', 'y');
  if (!wait_yes_no(false)) return;
  kit::print_formatted("@\x0e\n\r\n\r The FREQ Queue Has Been Purged Of All Files");
  prompt_any_key(AnyKey::kIndentedAfterBlankLine);
  state.queue = RequestQueue{};
}

void show_queue(DoorState& state) {
  kit::clear_screen();
  kit::print_formatted("@\x0e\n\rThe FREQ Queue Contains The Following File(s).");
  for (int i = 0; i < state.queue.queue_count; ++i) {
    kit::print_formatted("@\x0a\n\r\n\rFILE %d:\n\r", i + 1);
    kit::print_formatted("@\x0f%-79.79s", state.queue.entries[i].list_line.c_str());
  }
  prompt_any_key(AnyKey::kAfterBlankLine);
}
