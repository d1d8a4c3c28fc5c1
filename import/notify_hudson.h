// Arrival notices in a Hudson message base (platform/hudson): one local,
// private message whose text comes from a template the sysop edits, in the
// working directory. Its @SYSOP@ is replaced and a footer added in a working
// copy, made only once the base is held and removed before it is let go.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/paths_record.h"
#include "import/notice_base.h"
#include "platform/hudson/hudson.h"

using HudsonStatus = hudson::Status;

struct HudsonNotice {
  int16_t board = 1;               // 1 to 200
  std::string_view sender;         // at most 35 characters are kept
  std::string_view recipient;      // at most 35
  std::string_view subject;        // at most 72
  std::string_view template_name;  // e.g. "msg.txt", in the working directory
};

// Adds the notice, posted at the local time now, to the base in
// `base_directory`. Failures are printed on standard output, each text
// starting with a line feed; the returned status is for callers that care.
HudsonStatus notify_hudson(std::string_view base_directory, int16_t board,
                           std::string_view sender, std::string_view recipient,
                           std::string_view subject,
                           std::string_view template_name);

// The same with the post time given.
HudsonStatus add_hudson_notice(std::string_view base_directory,
                               const HudsonNotice& notice,
                               const std::tm& post_time);

// Finishes the notice a killed writer began (hudson::finish_begun_message),
// printing what it finds.
void finish_begun_hudson_notice();

// Replaces `pattern` by `replacement` until no occurrence is left, looking
// again from the start after each replacement (occurrences that a
// replacement forms with its neighbours are replaced too). A replacement
// that contains the pattern would never end this way: it is then applied
// once to each occurrence of the original text.
void replace_until_gone(std::string* text, std::string_view pattern,
                        std::string_view replacement);

// Type 1: the Hudson base in the directory msgbase_path, board
// hudson_board, template "msg.txt"; the mark counts message headers.
class HudsonNoticeBase final : public NoticeBase {
 public:
  explicit HudsonNoticeBase(const PathsRecord& paths) : paths_(paths) {}
  int64_t mark() const override;
  NoticeStatus write(std::string_view recipient, std::string_view file_name,
                     std::string_view description) override;
  bool holds_since(int64_t mark, std::string_view recipient,
                   std::string_view file_name) const override;

 private:
  const PathsRecord& paths_;
};
