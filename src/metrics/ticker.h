// A periodic ticker that drops ticks while nobody waits for them.
#pragma once

#include <chrono>

#include "util/process.h"

namespace vmq::metrics {

// Ticker falls due every period after its creation. At most one tick is kept pending: ticks
// that fall due while the caller is busy beyond the first are dropped, and the schedule does
// not drift.
class Ticker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Ticker(Clock::duration period);

  enum class Event { kTick, kFinished };
  // Next waits for the next tick or for the child to end (util::Child::Ended, which leaves it
  // to be collected), whichever comes first; a child that has ended wins over a pending tick.
  Event Next(const util::Child& child);

 private:
  Clock::duration period_;
  Clock::time_point start_;
  long long consumed_ = 0;  // index of the last tick taken or dropped
};

}  // namespace vmq::metrics
