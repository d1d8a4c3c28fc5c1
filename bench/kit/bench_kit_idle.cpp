// A door polling for a key without waiting, as a main loop does, with no
// caller input: CPU used over the wall time (goal: below 1% of one core).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "bench_door_setup.h"
#include "platform/dos/dos.h"
#include "platform/kit/kit.h"

static double cpu_seconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int main() {
  double seconds = std::getenv("BENCH_SECONDS") ? std::atof(std::getenv("BENCH_SECONDS")) : 10;
  write_bench_drop_file();
  attach_bench_link(false);
  kit::start_kit();
  kit::control.inactivity_timeout = 0;
  double cpu_start = cpu_seconds();
  int64_t start = dos::monotonic_ms();
  long long polls = 0;
  while (dos::monotonic_ms() - start < seconds * 1000) {
    kit::set_colour(7);
    if (kit::get_key(false) != 0) break;
    ++polls;
  }
  double wall = (dos::monotonic_ms() - start) / 1000.0;
  double cpu = cpu_seconds() - cpu_start;
  double percent = 100.0 * cpu / wall;
  std::fprintf(stderr,
               "idle polling: %.1f s wall, %.3f s CPU = %.2f%% of a core "
               "(goal < 1%%: %.2f of the limit), %lld polls\n",
               wall, cpu, percent, percent / 1.0, static_cast<long long>(polls));
  kit::exit_kit(percent < 1.0 ? 0 : 1, false);
}
