// Benchmark program: writes COUNT file requests one way, as the door writes
// each generated request.
//
//   bench_bso_writer netmail DIR COUNT   stored netmail request messages
//   bench_bso_writer bso OUTBOUND COUNT  BSO requests (crash: .req and .clo)
//   bench_bso_writer bso-hold OUTBOUND COUNT  held BSO requests (.req only)
//
// Each written request is taken away again before the next one, as the
// mailer takes a sent message or request file, so every request meets the
// same directory: the seed files the run script puts there and nothing of
// the requests before it. Prints the microseconds spent in the writes
// alone (the taking away left out).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bso_outbound.h"
#include "common/stored_message.h"
#include "platform/dos/dos.h"

namespace {

int64_t micros_now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t spent = 0;  // microseconds inside the writes

int write_netmail(const std::string& dir, long count) {
  const std::time_t when = dos::now();
  for (long i = 0; i < count; ++i) {
    int32_t number = 0;
    RequestMessage request{"FILE.ZIP", "2:250/9", false};
    int64_t start = micros_now();
    StoredMessageStatus status = store_request_message("2:250/1", dir, request, when, &number);
    spent += micros_now() - start;
    if (status != StoredMessageStatus::kOk) return 1;
    dos::remove_file(dir + "/" + std::to_string(number) + ".MSG");
  }
  return 0;
}

int write_bso(const std::string& outbound, long count, bool hold) {
  BsoRequest request;
  request.outbound = outbound;
  request.own_zone = 2;
  request.address = "2:250/9";
  request.file_name = "FILE.ZIP";
  request.hold = hold;
  for (long i = 0; i < count; ++i) {
    int64_t start = micros_now();
    BsoStatus status = write_bso_request(request);
    spent += micros_now() - start;
    if (status != BsoStatus::kWritten) return 1;
    dos::remove_file(outbound + "/00fa0009.req");
    dos::remove_file(outbound + "/00fa0009.clo");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_bso_writer netmail|bso|bso-hold DIR COUNT\n");
    return 2;
  }
  long count = std::strtol(argv[3], nullptr, 10);
  int result = 2;
  if (std::strcmp(argv[1], "netmail") == 0) result = write_netmail(argv[2], count);
  if (std::strcmp(argv[1], "bso") == 0) result = write_bso(argv[2], count, false);
  if (std::strcmp(argv[1], "bso-hold") == 0) result = write_bso(argv[2], count, true);
  std::printf("%lld\n", static_cast<long long>(spent));
  return result;
}
