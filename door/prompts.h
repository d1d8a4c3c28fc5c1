// The door's small dialogues shared by its screens: the colours by name,
// the "Any Key To Continue" line, the yes/no choice and the waits for a key.
#pragma once

#include <cstdint>

// PC text attributes the door writes (low nibble foreground, high nibble
// background).
namespace colour {
inline constexpr uint8_t kBlack = 0x00;
inline constexpr uint8_t kCyan = 0x03;
inline constexpr uint8_t kGrey = 0x07;
inline constexpr uint8_t kLightGreen = 0x0A;
inline constexpr uint8_t kLightCyan = 0x0B;
inline constexpr uint8_t kLightRed = 0x0C;
inline constexpr uint8_t kYellow = 0x0E;
inline constexpr uint8_t kWhite = 0x0F;
inline constexpr uint8_t kBlueBackground = 0x10;  // black on blue
inline constexpr uint8_t kYellowOnBlue = 0x1E;
inline constexpr uint8_t kWhiteOnBlue = 0x1F;
}  // namespace colour

// One "Any Key To Continue" line: `lead` (line ends and indent) and the
// text in `text_colour`, then the "[\xfe]" box, its mark in `mark_colour`.
// Callers have always seen one copy without the blank before the box, and
// one (the missing file list's) without the box.
struct AnyKeyPrompt {
  uint8_t text_colour = colour::kWhite;
  const char* lead = "\n\r";
  uint8_t mark_colour = colour::kLightRed;
  bool blank_before_box = true;
  bool boxed = true;
};

// Draws the line; no key is waited for.
void show_any_key_prompt(const AnyKeyPrompt& prompt);
// Waits for any key; nothing is drawn.
void wait_any_key();
// The line, then any key.
void prompt_any_key(const AnyKeyPrompt& prompt);

// Draws a "[Y/n]" or "[N/y]" choice: brackets and slash in white, the
// default letter in light red, the other in yellow.
void show_choice(char default_letter, char other_letter);
// Waits for Y, y, N, n or Enter; Enter gives `enter_means`. True for yes.
bool wait_yes_no(bool enter_means);
