// The queues between a linescanner and its outputter, and the stop and done signals.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/thread_annotations.h"

namespace vmq::timestamper {

// Signal carries no values; it is closed once and stays closed.
class Signal {
 public:
  void Close();
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // Wait returns once the signal is closed.
  void Wait();
  // OnClose registers a callback that Close runs (at once when already closed). Whatever the
  // callback touches must outlive the Close call.
  void OnClose(std::function<void()> wake);

 private:
  util::Mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> closed_{false};
  std::vector<std::function<void()>> watchers_ VMQ_GUARDED_BY(mu_);
};

// LineQueue hands stamped bytes from one scanner to one outputter. It holds at most one batch:
// Send waits until the outputter has taken the previous one, so a stalled outputter stops its
// scanner after a bounded amount.
class LineQueue {
 public:
  enum class Event { kItem, kClosed, kStop, kTimeout };

  // Send hands batch over (batch comes back empty, keeping a spare buffer's capacity). An empty
  // batch is not sent.
  void Send(std::string& batch);
  // Close ends the queue; the outputter sees kClosed after the last batch.
  void Close();

  // Take waits for whichever comes first: a batch (swapped into out: kItem), the end of the
  // queue (kClosed), stop closed while watchStop is set (kStop), or the deadline (kTimeout, which
  // wins over everything else). The queue must be watching stop (WatchStop) for kStop to wake it.
  Event Take(std::string& out, const Signal& stop, bool watchStop,
             std::optional<std::chrono::steady_clock::time_point> deadline);

  // WatchStop makes closing stop wake a waiting Take.
  void WatchStop(Signal& stop);

 private:
  util::Mutex mu_;
  std::condition_variable taken_;
  std::condition_variable ready_;
  std::string pending_ VMQ_GUARDED_BY(mu_);
  bool closed_ VMQ_GUARDED_BY(mu_) = false;
};

}  // namespace vmq::timestamper
