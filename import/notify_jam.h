// The arrival notice in a JAM message base: one local, private message to
// the caller who requested a file, appended under the base's lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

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

// One message as the notice writes it.
struct JamMessage {
  std::string_view base_path;  // without extension
  std::string_view sender;
  std::string_view recipient;
  std::string_view subject;
  std::string_view text;       // line feeds become carriage returns
  uint32_t attribute = 0;
};

// Appends `message` to its base, opening it or creating it when it does not
// exist. Prints the base failure text itself. On failure returns false and
// sets `*error_number` to the system error number of the failing step (0
// when the fault was in the data).
bool write_jam_message(const JamMessage& message, const JamStamp& stamp,
                       int* error_number);

// The notice to `recipient` about the file `subject`, in the base at
// `base_path`. Failures are reported on standard output and otherwise
// ignored: the caller removes the request record in any case.
void notify_jam(std::string_view base_path, std::string_view recipient,
                std::string_view subject);
void notify_jam(std::string_view base_path, std::string_view recipient,
                std::string_view subject, const JamStamp& stamp);
