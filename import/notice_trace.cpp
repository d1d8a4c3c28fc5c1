/*
 * Looks up the configured base on each call and forwards to it, keeping no state.
 */
#include "import/notice_trace.h"

#include "import/arrival_notice.h"

int64_t notice_mark(const PathsRecord& paths) { return configured_notice_base(paths)->mark(); }

bool notice_written_since(const PathsRecord& paths, int64_t mark,
                          std::string_view recipient, std::string_view file_name) {
  // `mark` must come from the same base type, since each counts differently.
  return configured_notice_base(paths)->holds_since(mark, recipient, file_name);
}
