// rusage_run COMMAND...: runs the command and prints its processor time in microseconds and its
// peak resident size in KiB, as the kernel accounts them, on standard error: "cpu_us=N rss_kb=N".
// Like /usr/bin/time, but with microseconds, and small enough that the peak it hands down to the
// command before exec stays below the command's own.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rusage_run COMMAND...\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) return 1;
  const long long us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  fprintf(stderr, "cpu_us=%lld rss_kb=%ld\n", us, ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
