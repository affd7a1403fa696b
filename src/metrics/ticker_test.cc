#include "metrics/ticker.h"

#include <thread>

#include <gtest/gtest.h>

#include "util/process.h"

namespace vmq::metrics {
namespace {

using std::chrono::milliseconds;
using Clock = Ticker::Clock;

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A real child process, collected at the end of the test.
util::Child Started(const std::string& script) {
  auto started = util::Child::Start({"sh", {"-c", script}});
  if (!started) std::abort();
  return std::move(*started);
}

TEST(TickerTest, KeepsAtMostOnePendingTickAndItsSchedule) {
  const auto start = Clock::now();
  Ticker ticker(milliseconds(200));
  util::Child child = Started("sleep 5");
  EXPECT_EQ(ticker.Next(child), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 200);

  // Busy past three more ticks (400, 600, 800 ms): one is pending, the others are dropped.
  std::this_thread::sleep_until(start + milliseconds(900));
  const auto busyEnd = Clock::now();
  EXPECT_EQ(ticker.Next(child), Ticker::Event::kTick);
  EXPECT_LT(Since(busyEnd), 100);
  // The next tick keeps the original schedule: at 1000 ms, not 900 + 200.
  EXPECT_EQ(ticker.Next(child), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 1000);
  EXPECT_LT(Since(start), 1150);
  ASSERT_TRUE(child.Kill(SIGKILL));
}

// The child's end is seen while the ticker waits, and wins over a tick that is already due;
// the child says it has ended until it is collected, as often as asked.
TEST(TickerTest, FinishedEndsTheWaitAndWinsOverAPendingTick) {
  Ticker ticker(milliseconds(100));
  const util::Child quick = Started("exit 0");
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(ticker.Next(quick), Ticker::Event::kFinished);
  EXPECT_TRUE(quick.Ended(milliseconds(0)));

  Ticker slow(std::chrono::seconds(60));
  const util::Child later = Started("sleep 0.05");
  EXPECT_FALSE(later.Ended(milliseconds(0)));
  const auto start = Clock::now();
  EXPECT_EQ(slow.Next(later), Ticker::Event::kFinished);
  EXPECT_GE(Since(start), 40);
  EXPECT_LT(Since(start), 1000);
}

}  // namespace
}  // namespace vmq::metrics
