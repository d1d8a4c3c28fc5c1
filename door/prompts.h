// The door's small dialogues shared by its screens: the colours by name,
// the "Any Key To Continue" lines, the yes/no choice and the waits for a key.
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

// The door's "Any Key To Continue" lines, each the text callers have always
// been sent at its place (prompts.cpp holds the texts).
enum class AnyKey {
  kPlain,            // white, on a line of its own: the queue's dialogues
  kNoBlankBeforeBox, // as kPlain without the blank before the box: a full queue
  kIndented,         // white, indented: after L's list and a search's matches
  kAfterBlankLine,   // as kPlain after an empty line: the queue shown
  kIndentedAfterBlankLine,  // as kIndented after an empty line: the queue purged
  kGreyOnLine,       // grey, on the line before it: a page of the network list
  kGreyIndented,     // grey, indented: an area that is not there
  kYellowOnLine,     // yellow, on the line before it: a search that found nothing
  kFreqWindow,       // white on blue, in the FREQ window
  kUnboxed,          // no box, in the colour set before: a missing file list
};

// Draws the line; no key is waited for.
void show_any_key_prompt(AnyKey which);
// Waits for any key; nothing is drawn.
void wait_any_key();
// The line, then any key.
void prompt_any_key(AnyKey which);

// Draws a "[Y/n]" or "[N/y]" choice: brackets and slash in white, the
// default letter in light red, the other in yellow.
void show_choice(char default_letter, char other_letter);
// Waits for Y, y, N, n or Enter; Enter gives `enter_means`. True for yes.
bool wait_yes_no(bool enter_means);
