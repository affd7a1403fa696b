// c_reference COMMAND...: the least that jobgauge's work costs, in C with the C library only.
// It starts the command, and at once and every 10 seconds until it ends reads the command's
// /proc/PID/stat and posts {"cpu":..,"mem":..,"secret":".."} to METRICS_SERVER
// (http://A.B.C.D:PORT/PATH only) over one kept HTTP/1.1 connection, reading each answer's
// status line, headers and Content-Length body. No checks, messages or time limits beyond
// what the measurement needs; bench/metrics/run runs it beside jobgauge.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static struct sockaddr_in server;
static char host[64], path[256];
static int conn = -1;

static int ParseServer(const char* url) {
  unsigned a, b, c, d, port;
  int used = 0;
  if (sscanf(url, "http://%u.%u.%u.%u:%u%n", &a, &b, &c, &d, &port, &used) != 5) return -1;
  snprintf(host, sizeof host, "%u.%u.%u.%u:%u", a, b, c, d, port);
  snprintf(path, sizeof path, "%s", url[used] ? url + used : "/");
  server.sin_family = AF_INET;
  server.sin_port = htons((unsigned short)port);
  server.sin_addr.s_addr = htonl(a << 24 | b << 16 | c << 8 | d);
  return 0;
}

// Sample reads utime, stime, starttime and vsize of pid.
static void Sample(pid_t pid, double* cpu, long long* mem) {
  char name[64], buf[4096];
  *cpu = 0;
  *mem = 0;
  snprintf(name, sizeof name, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(name, "re");
  if (f == NULL) return;
  const size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* p = strrchr(buf, ')');
  if (p == NULL) return;
  unsigned long long utime, stime, start, vsize;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu %llu",
             &utime, &stime, &start, &vsize) != 4) {
    return;
  }
  const double tick = (double)sysconf(_SC_CLK_TCK);
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double elapsed = (double)now.tv_sec + (double)now.tv_nsec / 1e9 - (double)start / tick;
  if (elapsed > 0) *cpu = 100 * ((double)(utime + stime) / tick) / elapsed;
  *mem = (long long)vsize;
}

// Post sends one report and reads its answer; on any failure the connection is dropped.
static void Post(const char* body) {
  if (conn < 0) {
    conn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (conn < 0 || connect(conn, (struct sockaddr*)&server, sizeof server) != 0) goto fail;
  }
  char request[1024];
  const int n = snprintf(request, sizeof request,
                         "POST %s HTTP/1.1\r\nHost: %s\r\nAccept: */*\r\nContent-Length: %zu\r\n\r\n%s", path, host,
                         strlen(body), body);
  if (send(conn, request, (size_t)n, MSG_NOSIGNAL) != n) goto fail;
  char answer[4096];
  size_t have = 0;
  while (1) {
    const ssize_t got = recv(conn, answer + have, sizeof answer - 1 - have, 0);
    if (got <= 0) goto fail;
    have += (size_t)got;
    answer[have] = '\0';
    const char* end = strstr(answer, "\r\n\r\n");
    if (end == NULL) continue;
    const char* length = strcasestr(answer, "\r\nContent-Length:");
    const size_t body = length != NULL && length < end ? strtoul(length + 17, NULL, 10) : 0;
    if (have >= (size_t)(end + 4 - answer) + body) return;
  }
fail:
  if (conn >= 0) close(conn);
  conn = -1;
}

int main(int argc, char** argv) {
  const char* url = getenv("METRICS_SERVER");
  const char* secret = getenv("METRICS_SECRET");
  if (argc < 2 || url == NULL || secret == NULL || ParseServer(url) != 0) return 1;
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 1;
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  while (1) {
    double cpu;
    long long mem;
    Sample(pid, &cpu, &mem);
    char body[512];
    snprintf(body, sizeof body, "{\"cpu\":%.17g,\"mem\":%lld,\"secret\":\"%s\"}", cpu, mem, secret);
    Post(body);
    struct pollfd p = {pidfd, POLLIN, 0};
    if (poll(&p, 1, 10000) > 0) break;
  }
  int status;
  waitpid(pid, &status, 0);
  return 0;
}
