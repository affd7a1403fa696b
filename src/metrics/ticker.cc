#include "metrics/ticker.h"

#include <algorithm>

namespace vmq::metrics {

Ticker::Ticker(Clock::duration period) : period_(period), start_(Clock::now()) {}

Ticker::Event Ticker::Next(const util::Child& child) {
  const Clock::time_point due = start_ + period_ * (consumed_ + 1);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    if (child.Ended(std::max(left, std::chrono::milliseconds(0)))) return Event::kFinished;
    if (left.count() <= 0) break;
  }
  // Every tick up to now is either the one taken here or dropped.
  consumed_ = std::max(consumed_ + 1, static_cast<long long>((Clock::now() - start_) / period_));
  return Event::kTick;
}

}  // namespace vmq::metrics
