#include "import/arrival_notice.h"

#include "common/stored_message.h"
#include "import/console.h"
#include "import/notify_hudson.h"
#include "import/notify_jam.h"
#include "platform/dos/dos.h"

namespace {

constexpr std::string_view kSender = "FREQ MOXEL";
constexpr std::string_view kHudsonTemplate = "msg.txt";
constexpr int kConfigurationErrorWaitMs = 3000;

NoticeStatus store_notice(const PathsRecord& paths, std::string_view recipient,
                          std::string_view file_name,
                          std::string_view description) {
  NoticeMessage notice;
  notice.recipient = recipient;
  notice.file_name = file_name;
  notice.text_line = description;
  int32_t number = 0;
  StoredMessageStatus status = store_notice_message(
      paths.own_address, paths.msgbase_path, notice, dos::now(), &number);
  if (status == StoredMessageStatus::kOk) return NoticeStatus::kDone;
  import_console::print(
      "%s", stored_message_failure_text(MessageProgram::kImportUtility, status));
  return NoticeStatus::kStoredMessageFailed;
}

}  // namespace

NoticeStatus send_arrival_notice(const PathsRecord& paths,
                                 std::string_view recipient,
                                 std::string_view file_name,
                                 std::string_view description) {
  switch (paths.msgbase_type) {
    case 1:
      notify_hudson(paths.msgbase_path, paths.hudson_board, kSender,
                    recipient, file_name, kHudsonTemplate);
      return NoticeStatus::kDone;
    case 2:
      notify_jam(paths.msgbase_path, recipient, file_name);
      return NoticeStatus::kDone;
    case 3:
      return store_notice(paths, recipient, file_name, description);
    default:
      import_console::print("\nInvalid Message Base Type: %d\n",
                            int(paths.msgbase_type));
      import_console::print("\nUse MOXELCFG.EXE To Correct The Problem\n");
      import_console::flush();
      dos::pause_ms(kConfigurationErrorWaitMs);
      return NoticeStatus::kDone;
  }
}
