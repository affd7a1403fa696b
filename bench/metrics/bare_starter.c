// bare_starter COMMAND...: starts the command and waits for it, and nothing else; a C program
// linked with the C library only. start_delay measures it beside jobgauge, as the least that any
// program that starts a job as its child adds to the job's start on this machine.
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  pid_t pid;
  if (argc < 2 || posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 1;
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? 0 : 1;
}
