#include "bench_door_setup.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

void write_bench_drop_file() {
  char dir[] = "/tmp/kit-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr || chdir(dir) != 0) {
    std::perror("scratch directory");
    std::exit(1);
  }
  FILE* f = std::fopen("DOOR32.SYS", "w");
  std::fputs("1\r\n0\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\nBC\r\n10\r\n60\r\n1\r\n1\r\n", f);
  std::fclose(f);
}

void attach_bench_link(bool drain) {
  int in[2];
  if (pipe(in) != 0) std::exit(1);
  dup2(in[0], STDIN_FILENO);  // in[1] stays open: the caller is silent, not gone
  if (!drain) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    return;
  }
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(out[1]);
    char buffer[1 << 16];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }
  close(out[0]);
  dup2(out[1], STDOUT_FILENO);
  close(out[1]);
}
