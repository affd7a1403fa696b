#include "metrics/ticker.h"

#include <thread>

#include <gtest/gtest.h>

#include "util/process.h"

namespace vmq::metrics {
namespace {

using std::chrono::milliseconds;
using Clock = Ticker::Clock;

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Child is a real child process, collected at the end of the test.
struct Child {
  explicit Child(const std::string& script) {
    auto started = util::StartProcess({"sh", {"-c", script}});
    if (!started) std::abort();
    pid = *started;
  }
  ~Child() { (void)util::WaitProcess(pid); }
  pid_t pid;
};

TEST(TickerTest, KeepsAtMostOnePendingTickAndItsSchedule) {
  const auto start = Clock::now();
  Ticker ticker(milliseconds(200));
  Child child("sleep 5");
  const Finished finished = Finished::ForChild(child.pid);
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 200);

  // Busy past three more ticks (400, 600, 800 ms): one is pending, the others are dropped.
  std::this_thread::sleep_until(start + milliseconds(900));
  const auto busyEnd = Clock::now();
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_LT(Since(busyEnd), 100);
  // The next tick keeps the original schedule: at 1000 ms, not 900 + 200.
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 1000);
  EXPECT_LT(Since(start), 1150);
  ::kill(child.pid, SIGKILL);
}

// The child's end is seen while the ticker waits, and wins over a tick that is already due;
// Finished says so until the child is collected, as often as asked.
TEST(TickerTest, FinishedEndsTheWaitAndWinsOverAPendingTick) {
  Ticker ticker(milliseconds(100));
  Child quick("exit 0");
  const Finished ended = Finished::ForChild(quick.pid);
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(ticker.Next(ended), Ticker::Event::kFinished);
  EXPECT_TRUE(ended.IsClosed());

  Ticker slow(std::chrono::seconds(60));
  Child later("sleep 0.05");
  const Finished finished = Finished::ForChild(later.pid);
  EXPECT_FALSE(finished.IsClosed());
  const auto start = Clock::now();
  EXPECT_EQ(slow.Next(finished), Ticker::Event::kFinished);
  EXPECT_GE(Since(start), 40);
  EXPECT_LT(Since(start), 1000);
}

}  // namespace
}  // namespace vmq::metrics
