// Arrival notices as stored messages (*.MSG, common/stored_message.h) in
// the directory msgbase_path.
#pragma once

#include "common/paths_record.h"
#include "import/notice_base.h"

// Type 3: the mark is the highest message number; a failed write prints the
// import utility's failure text and asks the run to end.
class StoredNoticeBase final : public NoticeBase {
 public:
  explicit StoredNoticeBase(const PathsRecord& paths) : paths_(paths) {}
  int64_t mark() const override;
  NoticeStatus write(std::string_view recipient, std::string_view file_name,
                     std::string_view description) override;
  bool holds_since(int64_t mark, std::string_view recipient,
                   std::string_view file_name) const override;

 private:
  const PathsRecord& paths_;
};
