/*
 * Real sleeps and a steady clock check when ticks arrive, which ones are dropped and how closing a
 * Finished ends a wait. Upper time limits leave room for scheduling delays.
 */
#include "metrics/ticker.h"

#include <thread>

#include <gtest/gtest.h>

namespace vmq::metrics {
namespace {

using std::chrono::milliseconds;
using Clock = Ticker::Clock;

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

TEST(TickerTest, KeepsAtMostOnePendingTickAndItsSchedule) {
  // Taken before the ticker is created, so the lower limits below hold.
  const auto start = Clock::now();
  Ticker ticker(milliseconds(200));
  Finished finished;
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 200);

  // Busy past three more ticks (400, 600, 800 ms): one is pending, the others are dropped.
  std::this_thread::sleep_until(start + milliseconds(900));
  const auto busyEnd = Clock::now();
  // Taking this tick at about 900 ms sets consumed_ to 900 / 200 = 4, which makes the next one due
  // at 5 × 200 ms.
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_LT(Since(busyEnd), 100);
  // The next tick keeps the original schedule: at 1000 ms, not 900 + 200.
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kTick);
  EXPECT_GE(Since(start), 1000);
  EXPECT_LT(Since(start), 1150);
}

TEST(TickerTest, FinishedEndsTheWaitAndWinsOverAPendingTick) {
  Ticker ticker(milliseconds(100));
  Finished finished;
  std::this_thread::sleep_for(milliseconds(150));
  finished.Close();
  EXPECT_EQ(ticker.Next(finished), Ticker::Event::kFinished);

  // With a 60 s period, a return within 1 s must come from Close.
  Ticker slow(std::chrono::seconds(60));
  Finished later;
  const auto start = Clock::now();
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    later.Close();
  });
  EXPECT_EQ(slow.Next(later), Ticker::Event::kFinished);
  EXPECT_LT(Since(start), 1000);
  // The thread uses later by reference, so it must end before later is destroyed.
  closer.join();
}

}  // namespace
}  // namespace vmq::metrics
