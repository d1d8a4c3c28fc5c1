#include "reader/reader.h"

#include <cstdio>

#include "platform/dos/dos.h"
#include "reader/text_file.h"

namespace reader {

namespace {

int info_row(int window_row) { return kInformationWindow.top + window_row - 1; }
int info_column(int window_column) { return kInformationWindow.left + window_column - 1; }

std::string format_number(const char* format, long long value, const std::string& text = "") {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, value, text.c_str());
  return buffer;
}

// Free bytes where the file pattern points; a missing directory on a
// valid drive counts from where the program stands.
int64_t free_space_for(const std::string& path) {
  int64_t free = dos::free_space(path);
  if (free < 0) free = dos::free_space(dos::current_directory());
  return free < 0 ? 0 : free;
}

void show_information(Screen* screen, const std::string& path, int64_t free) {
  put_text(screen, info_row(1), info_column(2),
           format_number("Free Space( %lld ) Directory( %s )", free, path),
           kFreeSpaceColour, kInformationWindow.right);
}

void show_total(Screen* screen, int64_t total) {
  put_text(screen, info_row(2), info_column(2),
           format_number("Total Allocated In Directory( %lld )", total), kTotalColour,
           kInformationWindow.right);
}

void show_status(Screen* screen, const std::string& file_name) {
  const int row = kStatusWindow.top;
  int column = kStatusWindow.left;
  const std::string label = "Scrolling File:";
  put_text(screen, row, column, label, kLabelColour, kStatusWindow.right);
  column += int(label.size());
  put_text(screen, row, column, " " + file_name, kTextColour, kStatusWindow.right);
}

// Opens the first entry and views it; nothing happens when it is no file
// or holds no line.
void view_first_entry(Screen* screen, const Listing& listing, const std::string& path,
                      const Console& console) {
  const ListingLine& first = listing.lines.front();
  const std::string& name = first.name;
  // Only regular files (the archive bit on this host) are read: opening a
  // pipe or a device could wait for ever. A backslash in a host name would
  // be read as a separator on the way in.
  if (!(first.attributes & dos::kArchive) || name.find('\\') != std::string::npos) return;
  const std::string file_name = directory_part(path) + name;
  TextDocument document;
  if (!open_text_document(file_name, &document)) return;
  show_status(screen, file_name);
  if (line_exists(&document, 0)) view_lines(screen, &document, console);
  close_text_document(&document);
}

void end_screen(Screen* screen, const Listing& listing, const Console& console) {
  clear_region(screen, kStatusWindow, kTextColour);
  draw_listing_page(screen, listing);
  paint(screen, kMainWindow.top, kMainWindow.left + 2, 13, kHighlightColour);
  console.show(*screen);
  clear_region(screen, Region{}, kTextColour);
  set_cursor(screen, 1, 1);
  console.show(*screen);
}

}  // namespace

RunResult run_reader(std::string_view file_pattern, Screen* screen,
                     const Console& console, const std::function<void()>& start) {
  RunResult result;
  std::string path;
  switch (complete_path(file_pattern, dos::current_directory(), &path)) {
    case PathStatus::kOk:
      break;
    case PathStatus::kArgumentTooLong:
      result.status = kExitBadArgument;
      result.error_text = "moxeread: the file pattern is longer than " +
                          std::to_string(kPathCapacity) + " characters\n";
      return result;
  }

  start();
  draw_frame(screen);
  console.show(*screen);

  if (names_invalid_drive(path)) {
    result.status = kExitInvalidDrive;
    result.error_text = kAbortText;
    return result;
  }
  show_information(screen, path, free_space_for(path));
  console.show(*screen);
  Listing listing;
  build_listing(path, &listing);
  show_total(screen, listing.total);

  draw_listing_page(screen, listing);
  console.show(*screen);
  if (!listing.lines.empty()) view_first_entry(screen, listing, path, console);
  end_screen(screen, listing, console);
  return result;
}

}  // namespace reader
