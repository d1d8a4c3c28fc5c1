// The notice to a caller that a requested file has arrived, in the message
// base that the paths record names: the one place that turns the configured
// msgbase_type into its base.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/paths_record.h"
#include "import/notice_base.h"

// The notice base of paths.msgbase_type: 1 Hudson (board hudson_board,
// template "msg.txt"), 2 JAM (base msgbase_path), 3 stored messages in the
// directory msgbase_path. For any other value a base that holds nothing
// (mark 0), whose write prints the two configuration lines and waits
// 3000 ms without writing a notice, and which counts a notice as there
// (there is nothing to write again). The base refers to `paths`, which must
// outlive it.
std::unique_ptr<NoticeBase> configured_notice_base(const PathsRecord& paths);

// configured_notice_base(paths)->write(...).
NoticeStatus send_arrival_notice(const PathsRecord& paths,
                                 std::string_view recipient,
                                 std::string_view file_name,
                                 std::string_view description);
