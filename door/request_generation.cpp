// G (and the log-off offer): the queued files become file requests, each a
// FILES record and a stored netmail message for the mailer, within the
// caller's daily limit, shown in the FREQ WINDOW.
//
// Order of one request: the FILES record first (flushed), then the
// message, then the log line and the counts. A message is what makes the
// remote system send the file; a file that arrives without its record can
// never be delivered to the caller, so no message is ever written before
// its record is on disk. When the message cannot be written the record is
// taken back and the generation stops; the door then ends, as the writer's
// failure always ends it.
//
// With FREQ_BSO_OUTBOUND set each request also goes into the mailer's
// outbound; a node the mailer keeps busy is waited for at most 3 s of real
// time in one generation, all requests together, and a request that cannot
// be written then is kept in BSOQUEUE.DAT and written by the next door or
// freqimp run that finds the node free. FREQ_NETMAIL=no leaves the stored
// netmail out, so the outbound carries the request alone.
#include "door/request_generation.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "common/bso_outbound.h"
#include "common/bso_spool.h"
#include "common/stored_message.h"
#include "common/files_table.h"
#include "door/activity_log.h"
#include "door/prompts.h"
#include "door/request_queue.h"
#include "door/screens.h"
#include "door/user_accounting.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

namespace {

// What became of one queued file.
enum class QueuedFileOutcome { kMade, kOverLimit, kNotRecorded, kMessageUnwritten };

// Real time one generation may spend waiting for nodes the mailer keeps
// busy, all its requests together.
constexpr int kBsoGenerationWaitMs = 3000;

void log_bso(const PathsRecord& paths, const std::string& text) {
  log_line(paths.log_file, "> %s %s\n", log_stamp().c_str(), text.c_str());
}

// The outbound's and the spool's reports, into the activity log.
SpoolReport bso_log(const PathsRecord& paths) {
  return [&paths](const std::string& text) { log_bso(paths, text); };
}

// The stored netmail request is written unless FREQ_NETMAIL=no, which the
// start-up check allows only beside an outbound.
bool netmail_wanted() {
  return netmail_setting() != NetmailSetting::kNo || bso_outbound_setting().empty();
}

// Without netmail the outbound is the request's only way: one it can never
// take is not made at all.
bool outbound_takes(const PathsRecord& paths, const QueueEntry& entry) {
  BsoStatus refused = BsoStatus::kWritten;
  if (bso_request_acceptable(paths, entry.file_name, entry.node_address, &refused)) {
    return true;
  }
  log_bso(paths, "BSO request " + entry.file_name + " to " + entry.node_address + ": " +
          bso_status_reason(refused) + ", no request was made");
  return false;
}

void show_empty_queue(const SessionState& session) {
  if (session.rip_mode) kit::display("\n\r\x0c\n\r!|*|\n\r");
  kit::print_formatted("@\x0c\n\r\n\r\n\rThere Are No Files In The FREQ Queue. (A)dd Some Files!\n\r");
  prompt_any_key(AnyKey::kPlain);
}

void open_freq_window(const SessionState& session) {
  if (session.rip_mode) {
    rip_reset(session);
    send_raw_line("!|e\n\r!|H\n\r!|#|#|#\n\r");
    kit::clear_screen();
  }
  kit::set_colour(colour::kWhiteOnBlue);
  kit::draw_window(8, 5, 77, 19);
  kit::pause_ms(1000);
  kit::move_cursor(5, 55);
  kit::display("\xb4 FREQ WINDOW \xc3");
  kit::move_cursor(19, 50);
  kit::set_colour(colour::kWhiteOnBlue);
  kit::print_formatted("\xb4@\x1e GENERATING FREQs...@\x1f \xc3");
}

// The message could not be created or written: the entry's record is taken
// back and the reason printed, as the writer prints it before a program
// ends; the door's top then ends the door.
void end_without_message(StoredMessageStatus status) {
  std::fputs(stored_message_failure_text(MessageProgram::kDoor, status), stdout);
  std::fflush(stdout);
}

// Record, message, log line and counts of one queued file. The caller's
// USERS record stays locked from the limit test to the count, so that a
// door of the same caller on another node tests against this request.
// *bso_wait_left_ms is what is left of the generation's wait for busy nodes.
QueuedFileOutcome make_request(DoorState& state, const QueueEntry& entry,
                               int* bso_wait_left_ms) {
  const PathsRecord& paths = state.paths;
  RequestClaim claim = begin_counted_request(state);
  if (claim == RequestClaim::kOverLimit) return QueuedFileOutcome::kOverLimit;
  if (claim == RequestClaim::kUnavailable) return QueuedFileOutcome::kNotRecorded;
  // Only the add dialogue fills the queue, and it never takes such a
  // name; nothing that could name a path reaches FILES or the mailer.
  if (!is_requestable_name(entry.file_name)) {
    end_uncounted_request();
    return QueuedFileOutcome::kNotRecorded;
  }
  const bool netmail = netmail_wanted();
  RequestPlace record;
  if ((!netmail && !outbound_takes(paths, entry)) ||
      add_request_record(entry.file_name, entry.list_line, entry.user_name, &record) != 0) {
    end_uncounted_request();
    return QueuedFileOutcome::kNotRecorded;
  }
  if (netmail) {
    int32_t number = 0;
    StoredMessageStatus status = store_request_message(
        paths.own_address, paths.netmail_dir,
        RequestMessage{entry.file_name, entry.node_address, entry.hold}, dos::now(), &number);
    if (status != StoredMessageStatus::kOk) {
      withdraw_request_record(record);
      end_without_message(status);
      return QueuedFileOutcome::kMessageUnwritten;
    }
  }
  // Kept in BSOQUEUE.DAT at once, so that a door stopped from here on
  // leaves the outbound's copy to the next door or freqimp run.
  const BsoKept bso = keep_configured_bso_request(paths, entry.file_name, entry.node_address,
                                                  entry.hold, netmail, bso_log(paths));
  log_line(paths.log_file, "> %s User FREQ file %s from %s\n", log_stamp().c_str(),
           entry.file_name.c_str(), entry.node_address.c_str());
  // Counted in USERS at once, so that even a door killed outright leaves
  // every request counted.
  count_request(state);
  if (state.generated_this_call < INT16_MAX) ++state.generated_this_call;
  // The outbound's copy is written last: the wait for a busy node must not
  // leave a made request uncounted. What it cannot take now stays kept.
  finish_configured_bso_request(bso, bso_wait_left_ms, bso_log(paths));
  return QueuedFileOutcome::kMade;
}

void show_outcome(const QueueEntry& entry, QueuedFileOutcome outcome) {
  const char* name = entry.file_name.c_str();
  const char* address = entry.node_address.c_str();
  kit::move_cursor(8, 15);
  if (outcome == QueuedFileOutcome::kMade) {
    kit::print_formatted("@\x1e%-12.12s@\x1f Will Be FREQed From %-16.16s", name, address);
  } else {
    kit::print_formatted("@\x1e%-12.12s@\x1b Was NOT FREQed From@\x1e %-16.16s", name, address);
  }
  if (outcome == QueuedFileOutcome::kOverLimit) {
    kit::move_cursor(10, 15);
    kit::print_formatted("Daily File Request Limit Has Been Exceeded!");
  } else if (outcome == QueuedFileOutcome::kNotRecorded) {
    // The request table refused the record (locked throughout by other
    // programs): nothing was sent, so the caller can try again.
    kit::move_cursor(12, 15);
    kit::print_formatted("The Request Could Not Be Recorded, Try Later!");
  }
  kit::pause_ms(2000);
}

void close_freq_window(int16_t generated_this_call) {
  kit::pause_ms(500);
  kit::move_cursor(15, 15);
  kit::print_formatted("@\x1e%d@\x1f File(s) Will Be FREQed At Log Off And You",
                       generated_this_call);
  if (generated_this_call != 0) {
    kit::move_cursor(16, 15);
    kit::print_formatted("Will Be Notified By E-Mail Upon Their Arrival....");
  }
  kit::move_cursor(18, 14);
  prompt_any_key(AnyKey::kFreqWindow);
  kit::set_colour(colour::kWhite);
}

}  // namespace

GenerationEnd generate_requests(DoorState& state) {
  RequestQueue& queue = state.queue;
  if (queue.queue_count <= 0) {
    show_empty_queue(state.session);
    return GenerationEnd::kDone;
  }
  open_freq_window(state.session);
  // Requests kept from earlier generations go first, to nodes free now.
  flush_kept_bso_requests(state.paths);
  int bso_wait_left_ms = kBsoGenerationWaitMs;
  for (int i = 0; i < queue.queue_count; ++i) {
    // Everything of one request is on disk and counted before the next kit
    // call, where a dropped carrier can end the door.
    QueuedFileOutcome outcome = make_request(state, queue.entries[i], &bso_wait_left_ms);
    if (outcome == QueuedFileOutcome::kMessageUnwritten) return GenerationEnd::kMessageUnwritten;
    show_outcome(queue.entries[i], outcome);
  }
  close_freq_window(state.generated_this_call);
  // Entries refused for the limit are dropped with the others.
  queue = RequestQueue{};
  return GenerationEnd::kDone;
}

bool netmail_setting_usable() {
  switch (netmail_setting()) {
    case NetmailSetting::kYes:
      return true;
    case NetmailSetting::kNo:
      if (!bso_outbound_setting().empty()) return true;
      std::fputs("freqdoor: FREQ_NETMAIL=no needs FREQ_BSO_OUTBOUND: without either no request "
                 "would reach a mailer\n",
                 stderr);
      return false;
    case NetmailSetting::kInvalid:
      break;
  }
  std::fprintf(stderr, "freqdoor: FREQ_NETMAIL must be yes or no, not \"%s\"\n",
               std::getenv("FREQ_NETMAIL"));
  return false;
}

void flush_kept_bso_requests(const PathsRecord& paths) { flush_bso_spool(bso_log(paths)); }
