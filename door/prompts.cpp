#include "door/prompts.h"

#include "platform/kit/kit.h"

void show_any_key_prompt(const AnyKeyPrompt& prompt) {
  kit::set_colour(prompt.text_colour);
  if (!prompt.boxed) {
    kit::print_formatted("%sAny Key To Continue", prompt.lead);
    return;
  }
  kit::print_formatted("%sAny Key To Continue%s[", prompt.lead,
                       prompt.blank_before_box ? " " : "");
  kit::set_colour(prompt.mark_colour);
  kit::print_formatted("\xfe");
  kit::set_colour(prompt.text_colour);
  kit::print_formatted("]");
}

void wait_any_key() { kit::get_key(true); }

void prompt_any_key(const AnyKeyPrompt& prompt) {
  show_any_key_prompt(prompt);
  wait_any_key();
}

void show_choice(char default_letter, char other_letter) {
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
  return answer == '\r' ? enter_means : answer == 'Y';
}
