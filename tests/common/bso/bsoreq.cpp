// Test helper: writes file requests into a BSO outbound as the door does
// after each stored netmail, for the script tests.
//
//   bsoreq [--wait-ms N] OUTBOUND OWN_ADDRESS REMOTE_ADDRESS HOLD NAME...
//
// Each NAME becomes one request. The exit status is the status of the
// first request that was not written (0 when all were), its text on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bso_outbound.h"
#include "common/network_list.h"

int main(int argc, char** argv) {
  BsoTiming timing;
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--wait-ms") == 0) {
    timing.busy_wait_ms = std::atoi(argv[arg + 1]);
    timing.retry_ms = 5;
    arg += 2;
  }
  if (argc - arg < 5) {
    std::fprintf(stderr,
                 "usage: bsoreq [--wait-ms N] OUTBOUND OWN_ADDRESS REMOTE_ADDRESS HOLD NAME...\n");
    return 64;
  }
  BsoAddress own;
  BsoRequest request;
  request.outbound = argv[arg];
  request.own_zone = parse_bso_address(argv[arg + 1], 0, &own) ? own.zone : 0;
  request.address = argv[arg + 2];
  request.hold = hold_flag_holds(argv[arg + 3]);
  for (int i = arg + 4; i < argc; ++i) {
    request.file_name = argv[i];
    BsoStatus status = write_bso_request(request, timing);
    if (status != BsoStatus::kWritten) {
      std::fprintf(stderr, "%s: %s\n", argv[i], bso_status_text(status));
      return int(status);
    }
  }
  return 0;
}
