#include "import/notify_stored.h"

#include <string>

#include "common/stored_message.h"
#include "import/console.h"

int64_t StoredNoticeBase::mark() const { return highest_message_number(paths_.msgbase_path); }

NoticeStatus StoredNoticeBase::write(std::string_view recipient, std::string_view file_name,
                                     std::string_view description) {
  const StoredMessageStatus status =
      write_stored_message(paths_, paths_.msgbase_path, NoticeMessage{recipient, file_name,
                                                                      description});
  if (status == StoredMessageStatus::kOk) return NoticeStatus::kDone;
  import_console::print(
      "%s", stored_message_failure_text(MessageProgram::kImportUtility, status));
  return NoticeStatus::kStoredMessageFailed;
}

// The numbers after the mark are looked at where the writer puts them.
bool StoredNoticeBase::holds_since(int64_t mark, std::string_view recipient,
                                   std::string_view file_name) const {
  const int32_t highest = highest_message_number(paths_.msgbase_path);
  for (int64_t n = mark + 1; n <= highest; ++n) {
    StoredMessageNames names;
    if (read_stored_message_names(stored_message_path(paths_.msgbase_path, int32_t(n)), &names) &&
        names.to_name == recipient.substr(0, kStoredNameLength) &&
        names.subject == file_name.substr(0, kStoredSubjectLength))
      return true;
  }
  return false;
}
