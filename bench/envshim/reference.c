// The least that envshim's start and end can cost: a C program with envshim's libraries that
// starts `true` with 1,000 extra variables by posix_spawn and waits for it.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
extern char **environ;
int main(void) {
  static char buf[1000][80]; char *env[1100]; int k = 0;
  for (char **e = environ; *e; e++) env[k++] = *e;
  for (int i = 0; i < 1000; i++) { snprintf(buf[i], 80, "BENCH_VAR_%d=value-%d-0123456789abcdef0123456789abcdef", i, i); env[k++] = buf[i]; }
  env[k] = 0;
  pid_t p; char *av[] = {"true", 0};
  if (posix_spawn(&p, "/usr/bin/true", 0, 0, av, env)) return 1;
  int st; waitpid(p, &st, 0); return 0;
}
