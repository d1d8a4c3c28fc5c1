/*
 * Draws fixed prompt lines and reads single-key answers through kit. Drawing and waiting are
 * separate calls, joined only in prompt_any_key, so a caller that uses show_choice must pass
 * wait_yes_no the default it has drawn.
 */
#include "door/prompts.h"

#include "platform/kit/kit.h"

void show_any_key_prompt(AnyKey which) {
  switch (which) {
    case AnyKey::kPlain:
      return kit::print_formatted("@\x0f\n\rAny Key To Continue [@\x0c\xfe@\x0f]");
    case AnyKey::kNoBlankBeforeBox:
      return kit::print_formatted("@\x0f\n\rAny Key To Continue[@\x0c\xfe@\x0f]");
    case AnyKey::kIndented:
      return kit::print_formatted("@\x0f\n\r Any Key To Continue [@\x0c\xfe@\x0f]");
    case AnyKey::kAfterBlankLine:
      return kit::print_formatted("@\x0f\n\r\n\rAny Key To Continue [@\x0c\xfe@\x0f]");
    case AnyKey::kIndentedAfterBlankLine:
      return kit::print_formatted("@\x0f\n\r\n\r Any Key To Continue [@\x0c\xfe@\x0f]");
    case AnyKey::kGreyOnLine:
      // The blank after \x07 also ends the hex escape; directly before "Any" the A would be read
      // as another hex digit.
      return kit::print_formatted("@\x07 Any Key To Continue [@\x0c\xfe@\x07]");
    case AnyKey::kGreyIndented:
      return kit::print_formatted("@\x07\n\r Any Key To Continue [@\x0c\xfe@\x07]");
    case AnyKey::kYellowOnLine:
      return kit::print_formatted("@\x0e Any Key To Continue [@\x0c\xfe@\x0e]");
    // Both attributes keep the background nibble 1, so the box does not break the window's blue.
    case AnyKey::kFreqWindow:
      return kit::print_formatted("@\x1f Any Key To Continue [@\x10\xfe@\x1f]");
    case AnyKey::kUnboxed:
      return kit::print_formatted(" Any Key To Continue");
  }
}

void wait_any_key() { kit::get_key(true); }

void prompt_any_key(AnyKey which) {
  show_any_key_prompt(which);
  wait_any_key();
}

void show_choice(char default_letter, char other_letter) {
  // Each piece is a character and its terminating zero, paired by index with its colour below.
  const char pieces[][2] = {{'[', 0}, {default_letter, 0}, {'/', 0}, {other_letter, 0}, {']', 0}};
  const uint8_t colours[] = {colour::kWhite, colour::kLightRed, colour::kWhite, colour::kYellow,
                             colour::kWhite};
  for (int i = 0; i < 5; ++i) {
    kit::set_colour(colours[i]);
    kit::display(pieces[i]);
  }
}

bool wait_yes_no(bool enter_means) {
  char answer = kit::get_answer("YN\r");
  // After wait_yes_no(true), Enter gives true and N false.
  return answer == '\r' ? enter_means : answer == 'Y';
}
