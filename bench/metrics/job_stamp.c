// job_stamp: the job of the start-delay measurement. Writes "start_ns=N\n" to standard output,
// N being CLOCK_MONOTONIC when its main begins, and ends. Linked statically, so that its own
// loading costs the same little with and without the agent.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int n = snprintf(line, sizeof line, "start_ns=%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return write(STDOUT_FILENO, line, (size_t)n) == n ? 0 : 1;
}
