// The notice to a caller that a requested file has arrived, in the message
// base that the paths record names.
#pragma once

#include <string_view>

#include "common/paths_record.h"

enum class NoticeStatus {
  kDone,                 // written, or its failure reported by its writer
  kStoredMessageFailed,  // type 3: the *.MSG file could not be written;
                         // the failure text is printed, the run must end (1)
};

// Dispatches on paths.msgbase_type: 1 Hudson (board hudson_board, template
// "msg.txt"), 2 JAM (base msgbase_path), 3 a stored message in the directory
// msgbase_path; any other value prints the two configuration lines and
// waits 3000 ms without writing a notice.
NoticeStatus send_arrival_notice(const PathsRecord& paths,
                                 std::string_view recipient,
                                 std::string_view file_name,
                                 std::string_view description);
