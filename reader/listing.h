// The directory listing of the reader: the completed file pattern,
// one text line per matching directory entry, sorted by name, and the total
// of their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace reader {

// The path buffer of the reader holds this many characters.
constexpr size_t kPathCapacity = 80;

// Every attribute a directory entry can have: the listing shows them all.
constexpr unsigned kAllAttributes = dos::kReadOnly | dos::kHidden | dos::kSystem |
                                    dos::kVolumeLabel | dos::kDirectory | dos::kArchive;

enum class PathStatus { kOk, kArgumentTooLong };

// Completes the file pattern of the command line.
//  - "X:..." is a DOS pattern: converted to upper case; without a "\"
//    the drive's current directory is put after "X:" (the directory under
//    FREQ_DRIVE_X that holds `current_dir`, else its root).
//  - A text with "/" is a Unix path and is taken as it is.
//  - A text with "\" but no drive is a DOS path on the host's tree: upper
//    case, otherwise unchanged.
//  - A bare name (no directory part) is converted to upper case and put
//    after `current_dir`.
// The argument may not be longer than kPathCapacity. The completed path
// may: the current directory of a host has no such limit, and a default
// run in a deep directory must still work.
PathStatus complete_path(std::string_view argument, const std::string& current_dir,
                         std::string* completed);

// True when the pattern names a drive that has no mapping: the
// reader's invalid drive.
bool names_invalid_drive(std::string_view completed);

// The directory part of a completed path: up to and including its last
// "\", "/" or ":"; empty when it has none.
std::string directory_part(std::string_view completed);

struct ListingLine {
  std::string text;  // as shown
  std::string name;  // the entry's name as spelled on disk
  uint8_t attributes = 0;
};

struct Listing {
  std::vector<ListingLine> lines;  // in listing order
  int64_t total = 0;               // sum of the listed sizes
};

// "%-13s%8ld " "%02d:%02d:%02d " "%02d/%02d/%02d " and the attribute letters
// RHSVDA; seconds in the two-second steps of a DOS directory time, the year
// less 1900.
std::string format_listing_line(const dos::FindEntry& entry);

// Inserts before the first line whose first 12 characters compare, byte by
// byte, greater than or equal to those of the new line; at the end if none.
void insert_listing_line(Listing* listing, ListingLine line);

// Searches for every entry matching `completed` and builds the listing in
// the order that inserting each entry with insert_listing_line gives, in
// time O(n log n).
void build_listing(std::string_view completed, Listing* listing);

}  // namespace reader
