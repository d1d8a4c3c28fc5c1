#include "import/arrival_notice.h"

#include "import/console.h"
#include "import/notify_hudson.h"
#include "import/notify_jam.h"
#include "import/notify_stored.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kConfigurationErrorWaitMs = 3000;

// A msgbase_type the utility does not know: no notice is ever written, and
// each attempt says how to correct the configuration.
class UnconfiguredNoticeBase final : public NoticeBase {
 public:
  explicit UnconfiguredNoticeBase(int16_t configured) : configured_(configured) {}
  int64_t mark() const override { return 0; }
  NoticeStatus write(std::string_view, std::string_view, std::string_view) override {
    import_console::print("\nInvalid Message Base Type: %d\n", int(configured_));
    import_console::print("\nUse MOXELCFG.EXE To Correct The Problem\n");
    import_console::flush();
    dos::pause_ms(kConfigurationErrorWaitMs);
    return NoticeStatus::kDone;
  }
  bool holds_since(int64_t, std::string_view, std::string_view) const override { return true; }

 private:
  int16_t configured_;
};

}  // namespace

std::unique_ptr<NoticeBase> configured_notice_base(const PathsRecord& paths) {
  const std::optional<MessageBaseType> type = message_base_type(paths.msgbase_type);
  if (!type) return std::make_unique<UnconfiguredNoticeBase>(paths.msgbase_type);
  switch (*type) {
    case MessageBaseType::kHudson: return std::make_unique<HudsonNoticeBase>(paths);
    case MessageBaseType::kJam: return std::make_unique<JamNoticeBase>(paths);
    case MessageBaseType::kStored: return std::make_unique<StoredNoticeBase>(paths);
  }
  return std::make_unique<UnconfiguredNoticeBase>(paths.msgbase_type);
}

NoticeStatus send_arrival_notice(const PathsRecord& paths, std::string_view recipient,
                                 std::string_view file_name, std::string_view description) {
  return configured_notice_base(paths)->write(recipient, file_name, description);
}
