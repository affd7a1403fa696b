// start_delay ROUNDS AGENT JOB: how long after its own start a job's program begins to run,
// started through the agent ("AGENT JOB") and directly ("JOB"), alternately, ROUNDS times each.
// JOB writes "start_ns=N" (CLOCK_MONOTONIC at its main) to standard output; the time is taken
// from just before the fork. Prints "agent_us=MEDIAN direct_us=MEDIAN" (microseconds).
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// One start: returns the delay in nanoseconds, or -1.
static long long Delay(char** argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const long long start = NowNs();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  close(out[1]);
  char text[4096];
  size_t size = 0;
  ssize_t n;
  while (size < sizeof text - 1 && (n = read(out[0], text + size, sizeof text - 1 - size)) > 0) size += (size_t)n;
  text[size] = '\0';
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const char* stamp = strstr(text, "start_ns=");
  if (stamp == NULL || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return atoll(stamp + strlen("start_ns=")) - start;
}

static int Compare(const void* a, const void* b) {
  const long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: start_delay ROUNDS AGENT JOB\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  if (rounds <= 0) return 2;
  long long* agent = calloc((size_t)rounds, sizeof *agent);
  long long* direct = calloc((size_t)rounds, sizeof *direct);
  char* withAgent[] = {argv[2], argv[3], NULL};
  char* alone[] = {argv[3], NULL};
  for (int i = 0; i < rounds; i++) {
    agent[i] = Delay(withAgent);
    direct[i] = Delay(alone);
    if (agent[i] < 0 || direct[i] < 0) {
      fprintf(stderr, "start_delay: round %d failed\n", i);
      return 1;
    }
  }
  qsort(agent, (size_t)rounds, sizeof *agent, Compare);
  qsort(direct, (size_t)rounds, sizeof *direct, Compare);
  printf("agent_us=%.1f direct_us=%.1f\n", agent[rounds / 2] / 1e3, direct[rounds / 2] / 1e3);
  return 0;
}
