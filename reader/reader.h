// One run of the reader: path completion, the screen, the listing, the
// viewer over the first entry, and the end.
#pragma once

#include <string>
#include <string_view>

#include "reader/listing.h"
#include "reader/screen.h"
#include "reader/viewer.h"

namespace reader {

constexpr const char* kDefaultFilePattern = "MOXETAPE.DOC";
constexpr const char* kAbortText = "Abnormal program termination\r\n";

enum ExitStatus {
  kExitNormal = 0,
  kExitBadArgument = 2,  // file pattern too long for the path buffer
  kExitInvalidDrive = 3,
};

struct RunResult {
  int status = kExitNormal;
  std::string error_text;  // for standard error, after the screen is gone
};

// Runs the reader over `file_pattern` (the first argument, or the
// default). `start` is called once the screen is about to be used; the
// screen model ends in the state of the program's last step.
RunResult run_reader(std::string_view file_pattern, Screen* screen,
                     const Console& console, const std::function<void()>& start);

}  // namespace reader
