// The reader's screen layout and the scrolling viewer of the main window.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "reader/listing.h"
#include "reader/screen.h"
#include "reader/text_file.h"

namespace reader {

// Colours of the screen.
constexpr uint8_t kScreenColour = make_attribute(kLightGrey, kBlue);
constexpr uint8_t kFreeSpaceColour = make_attribute(kYellow, kBlue);
constexpr uint8_t kTotalColour = make_attribute(kLightCyan, kBlue);
constexpr uint8_t kTextColour = make_attribute(kWhite, kBlue);
constexpr uint8_t kLabelColour = make_attribute(kYellow, kBlue);
constexpr uint8_t kHighlightColour = make_attribute(kBlack, kLightGrey);
constexpr uint8_t kHelpColour = make_attribute(kBlack, kLightGrey);
constexpr uint8_t kHelpKeyColour = make_attribute(kRed, kLightGrey);

// Windows of the screen.
constexpr Region kInformationWindow{2, 2, 3, 79};
constexpr Region kMainWindow{5, 2, 21, 79};
constexpr Region kStatusWindow{23, 2, 23, 79};
constexpr Region kHelpLine{25, 1, 25, 80};
constexpr int kPageRows = 17;
constexpr int kLineColumns = 78;
constexpr int kTabWidth = 8;

// Where the viewer shows its work and gets its keys.
struct Console {
  std::function<void(const Screen&)> show;  // draws the screen as it is now
  std::function<int()> key;                 // next key byte (terminal.h)
};

// The screen of the start: cleared, frame and key help line.
void draw_frame(Screen* screen);

// The characters one text line shows in the main window: the line feed
// that ends it dropped, tabs expanded to stops every 8 columns, cut at 78.
std::string expand_line(std::string_view line);

// Clears the main window and draws the listing's lines 1 to 17 at window
// column 3.
void draw_listing_page(Screen* screen, const Listing& listing);

// The state of the viewer over a document's lines.
struct Page {
  size_t top = 0;     // offset of the top line
  size_t bottom = 0;  // offset of the bottom line
  int count = 0;      // lines on the page
  size_t cursor = 0;  // offset of the cursor line
  int cursor_row = 1; // window row of the cursor line
};

// Clears the main window and draws lines from `top`, one per row, until
// the window is full or the lines run out; the cursor goes to the top row.
void draw_page(Screen* screen, TextDocument* document, size_t top, Page* page);

// Acts on one key byte; false when the key ends the viewer.
bool act_on_key(Screen* screen, TextDocument* document, Page* page, int key);

// Shows the document from its first line and acts on keys until Esc, "=",
// F3 or the end of input. The document must hold at least one line.
void view_lines(Screen* screen, TextDocument* document, const Console& console);

}  // namespace reader
