// Input from the caller and the local keyboard: keys, line input, answers.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_state.h"

namespace kit {
namespace {

// How long a poll without waiting listens on the link for a key. Long
// enough that a door polling in a loop sleeps nearly all the time, short
// enough that the loop's other work does not lag.
constexpr int kPollListenMs = 5;
constexpr int kWaitSliceMs = 100;  // a waiting read still services the kit

}  // namespace

int pop_key() {
  if (state.key_count == 0) return kKeyNone;
  int key = state.key_ring[state.key_head];
  state.key_head = (state.key_head + 1) % kKeyRingSize;
  --state.key_count;
  return key;
}

int get_key(bool wait) {
  service();
  flush_output();
  for (;;) {
    int key = pop_key();
    if (key != kKeyNone) return key;
    wait_for_input(wait ? kWaitSliceMs : kPollListenMs);
    service();
    key = pop_key();
    if (key != kKeyNone || !wait) return key;
    flush_output();
  }
}

int wait_for_key(int max_ms) {
  state.serviced_ms = -1;  // what has arrived is looked at, even within the millisecond
  service();
  flush_output();
  int key = pop_key();
  if (key != kKeyNone || !state.running) return key;
  int64_t end = dos::monotonic_ms() + (max_ms > 0 ? max_ms : 0);
  for (;;) {
    int64_t now = dos::monotonic_ms();
    if (now >= end) return kKeyNone;
    wait_for_input(next_service_due_ms(now, static_cast<int>(end - now)));
    // The wait ended for input or for background work: one full service.
    state.serviced_ms = -1;
    service();
    key = pop_key();
    if (key != kKeyNone) return key;
    flush_output();
  }
}

void clear_key_buffer() {
  service();
  // Also what has already arrived on the link, within reason: a caller who
  // keeps typing is not waited out.
  for (int round = 0; round < 64; ++round) {
    state.key_count = 0;
    state.key_head = 0;
    if (!state.running || read_input(dos::monotonic_ms()) == 0) break;
  }
  state.key_count = 0;
  state.key_head = 0;
}

void line_input(char* buffer, int max_length, uint8_t lowest, uint8_t highest) {
  if (max_length < 0) max_length = 0;
  int length = 0;
  buffer[0] = '\0';
  for (;;) {
    int key = get_key(true);
    if (key == kKeyEnter) break;
    if (key == kKeyBackspace) {
      if (length > 0) {
        buffer[--length] = '\0';
        emit_both("\b \b", 3);
        flush_output();
      }
      continue;
    }
    if (is_extended_key(key) || key < lowest || key > highest || length >= max_length)
      continue;
    buffer[length++] = static_cast<char>(key);
    buffer[length] = '\0';
    char echo = static_cast<char>(key);
    emit_both(&echo, 1);
    flush_output();
  }
}

char get_answer(const char* choices) {
  for (;;) {
    int key = get_key(true);
    if (key <= 0 || is_extended_key(key)) continue;
    char typed = static_cast<char>(key);
    for (const char* c = choices; *c != '\0'; ++c)
      if (dos::ascii_upper(*c) == dos::ascii_upper(typed)) return *c;
  }
}

}  // namespace kit
