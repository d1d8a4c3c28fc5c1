// The caller's character set: CP437, or UTF-8 for a terminal that shows
// UTF-8 (today's usual Linux or macOS terminal running telnet), found out by
// asking the terminal where the cursor stands after two bytes that a UTF-8
// terminal shows as one character.
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_state.h"

namespace kit {
namespace {

constexpr int kProbeWaitMs = 1000;
// After two bytes at column 1: column 2 when they were one character.
constexpr int kUtf8Column = 2;

enum class CharsetSetting { kAuto, kCp437, kUtf8 };

CharsetSetting charset_setting() {
  const char* text = std::getenv("FREQ_CHARSET");
  if (text == nullptr) return CharsetSetting::kAuto;
  std::string value = dos::ascii_lower(text);
  if (value == "cp437") return CharsetSetting::kCp437;
  if (value == "utf8") return CharsetSetting::kUtf8;
  return CharsetSetting::kAuto;
}

void use_utf8(bool on) {
  state.caller_utf8 = on;
  state.caller_keys.utf8 = on;
}

// Bytes to the caller exactly as given, past the character-set translation
// (the probe's two bytes must reach the terminal as they are).
void emit_untranslated(const char* bytes, size_t count) {
  if (state.local_session) return;
  state.caller_out.append(bytes, count);
}

// Waits until a report beyond `before` has come or the time is up. Keys
// typed meanwhile stay in the key ring.
void wait_for_report(uint32_t before, int wait_ms) {
  int64_t end = dos::monotonic_ms() + wait_ms;
  while (state.running && state.caller_keys.reports == before) {
    int64_t now = dos::monotonic_ms();
    if (now >= end) break;
    wait_for_input(next_service_due_ms(now, static_cast<int>(end - now)));
    state.serviced_ms = -1;  // look at what came, even within the millisecond
    service();
  }
  // What is already there (the rest of a flood of reports) is read too.
  state.serviced_ms = -1;
  service();
}

bool terminal_shows_utf8() {
  state.serviced_ms = -1;
  service();  // reports sent before the question are not its answer
  uint32_t before = state.caller_keys.reports;
  static const char kQuestion[] = "\r\xc3\xa4\x1b[6n";
  emit_untranslated(kQuestion, sizeof kQuestion - 1);
  flush_output();
  double scaled = kProbeWaitMs * dos::wait_scale();  // at most an hour
  wait_for_report(before, scaled >= 1 ? static_cast<int>(std::fmin(scaled, 3.6e6)) : 0);
  static const char kTidy[] = "\r\x1b[K";
  emit_untranslated(kTidy, sizeof kTidy - 1);
  flush_output();
  // Exactly one answer: a flood of reports is no terminal's answer.
  const KeyDecoder& keys = state.caller_keys;
  return keys.reports == before + 1 && keys.report_row > 0 &&
         keys.report_column == kUtf8Column;
}

}  // namespace

void settle_caller_charset(bool may_ask) {
  if (!state.running || state.local_session) return;
  switch (charset_setting()) {
    case CharsetSetting::kCp437:
      use_utf8(false);
      return;
    case CharsetSetting::kUtf8:
      use_utf8(true);
      return;
    case CharsetSetting::kAuto:
      use_utf8(may_ask && terminal_shows_utf8());
      return;
  }
}

bool caller_uses_utf8() { return state.caller_utf8; }

}  // namespace kit
