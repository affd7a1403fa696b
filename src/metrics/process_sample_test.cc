#include "metrics/process_sample.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace vmq::metrics {
namespace {

// Fields 3..23 of a stat line with utime=150, stime=50, starttime=1000, vsize=8192.
constexpr std::string_view kTail =
    " S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20 0 1 0 1000 8192 300 18446744073709551615\n";

TEST(ParseProcStatTest, ReadsTimesAndSize) {
  struct Case {
    std::string stat;
    double uptime;
    double cpu;
    int64_t mem;
    bool ok;
  } cases[] = {
      // 2 s of processor time over 4 s since the start (uptime 14 s, started at 10 s).
      {"42 (job)" + std::string(kTail), 14.0, 50, 8192, true},
      // A command name with blanks and parentheses of its own.
      {"42 (a) b (c))" + std::string(kTail), 11.0, 200, 8192, true},
      // Started "now": no elapsed time, so no processor share.
      {"42 (job)" + std::string(kTail), 10.0, 0, 8192, true},
      {"42 (job) S 1 2 3", 14.0, 0, 0, false},
      {"garbage", 14.0, 0, 0, false},
      // Processor times but no size: the share is kept.
      {"42 (job) S 1 2 3 4 5 6 7 8 9 10 150 50 0 0 20 0 1 0 1000 x", 14.0, 50, 0, false},
  };
  for (const auto& c : cases) {
    ProcessSample s = ParseProcStat(c.stat, 100, c.uptime);
    EXPECT_DOUBLE_EQ(s.cpu, c.cpu) << c.stat;
    EXPECT_EQ(s.mem, c.mem) << c.stat;
    EXPECT_EQ(!s.err.has_value(), c.ok) << c.stat;
    if (s.err) {
      EXPECT_EQ(s.err->Message(), "malformed process statistics");
    }
  }
}

TEST(GetMetricsTest, MissingProcessGivesZeros) {
  // A pid above the kernel's limit can never exist.
  std::ifstream maxFile("/proc/sys/kernel/pid_max");
  long pidMax = 0;
  maxFile >> pidMax;
  const pid_t pid = static_cast<pid_t>(pidMax + 1);
  ProcessSample s = getMetrics(pid);
  EXPECT_EQ(s.cpu, 0);
  EXPECT_EQ(s.mem, 0);
  ASSERT_TRUE(s.err.has_value());
  EXPECT_EQ(s.err->Message(), "open /proc/" + std::to_string(pid) + "/stat: no such file or directory");
}

// A child whose two threads each burn 0.6 s of processor time shows their sum over its
// wall time: about 200 on an idle machine, less when the machine is busy, never more.
TEST(GetMetricsTest, AveragesBothThreadsOfTheChild) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto burn = [] {
      timespec t{};
      do {
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      } while (t.tv_sec * 1000 + t.tv_nsec / 1000000 < 600);
    };
    std::thread a(burn), b(burn);
    a.join();
    b.join();
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ProcessSample s = getMetrics(pid);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long pages = 0;
  std::ifstream(("/proc/" + std::to_string(pid) + "/statm").c_str()) >> pages;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ASSERT_FALSE(s.err.has_value()) << s.err->Message();
  // 1.2 s to 1.3 s of processor time (tick granularity, thread start-up) over the wall time.
  EXPECT_GE(s.cpu, 100 * 1.2 / elapsed * 0.97);
  EXPECT_LE(s.cpu, 100 * 1.3 / (elapsed - 0.05));
  EXPECT_EQ(s.mem, static_cast<int64_t>(pages) * ::sysconf(_SC_PAGESIZE));
}

}  // namespace
}  // namespace vmq::metrics
