// The arrival notice in a JAM message base: one local, private message to
// the caller who requested a file, appended by the JAM writer
// (platform/jam/jam_writer.h), and the notice base over the JAM base
// msgbase_path.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/paths_record.h"
#include "import/notice_base.h"
#include "platform/jam/jam_writer.h"

// What makes one notice unique: the local time of the run and the 16-bit
// process number. Taken from the system by current_jam_stamp(); tests pass
// their own.
struct JamStamp {
  std::tm local{};
  uint16_t process_number = 0;
};

JamStamp current_jam_stamp();

// The fixed notice text as written in the source, with line feeds; the
// message stores it with carriage returns (154 bytes).
extern const std::string_view kJamNoticeText;

// "TEST" and the process number in upper-case hexadecimal: "TEST 1234".
std::string jam_program_identifier(uint16_t process_number);

// "%d %b, %y %H:%M:%S " in the C locale followed by the process number in
// base 15 (digits 0-9, a-e): "05 Mar, 94 09:07:03 15aa".
std::string jam_message_identifier(const std::tm& local, uint16_t process_number);

// `value` in base 15 with lower-case digits, no leading zeros ("0" for 0).
std::string base15_text(unsigned value);

// The notice to `recipient` about the file `subject`, in the base at
// `base_path`, opening the base or creating it when it does not exist.
// Prints nothing: the result goes to report_jam_notice.
jam::AppendResult notify_jam(std::string_view base_path, std::string_view recipient,
                             std::string_view subject, const JamStamp& stamp);
jam::AppendResult notify_jam(std::string_view base_path, std::string_view recipient,
                             std::string_view subject);

// Prints what became of a notice to the base at `base_path` on standard
// output: nothing when it was written; else, when the base could not be
// opened or created, "Unable to create messagebase: ..." with its status
// and errno, then "Write to jam failed errno = ...", each followed by a
// pause of 1500 ms. The failure is otherwise ignored: the caller removes
// the request record in any case.
void report_jam_notice(std::string_view base_path, const jam::AppendResult& result);

// Type 2: the JAM base msgbase_path; the mark counts index records.
class JamNoticeBase final : public NoticeBase {
 public:
  explicit JamNoticeBase(const PathsRecord& paths) : paths_(paths) {}
  int64_t mark() const override;
  NoticeStatus write(std::string_view recipient, std::string_view file_name,
                     std::string_view description) override;
  bool holds_since(int64_t mark, std::string_view recipient,
                   std::string_view file_name) const override;

 private:
  const PathsRecord& paths_;
};
