/*
 * Implements the one-time Signal and the single-batch LineQueue between a scanner and an
 * outputter. A stop signal reaches a waiting Take through the callback that WatchStop registers,
 * so WatchStop has to come before the first Take that should see it.
 */
#include "timestamper/line_queue.h"

namespace vmq::timestamper {

void Signal::Close() {
  std::vector<std::function<void()>> watchers;
  {
    util::MutexLock lock(mu_);
    if (closed_.load()) return;
    closed_.store(true, std::memory_order_release);
    watchers.swap(watchers_);
  }
  cv_.notify_all();
  // Run without mu_, so a callback can take other locks, as the one from WatchStop does.
  for (auto& wake : watchers) wake();
}

void Signal::Wait() {
  util::MutexLock lock(mu_);
  cv_.wait(lock.Native(), [&] { return closed_.load(); });
}

void Signal::OnClose(std::function<void()> wake) {
  {
    util::MutexLock lock(mu_);
    if (!closed_.load()) {
      watchers_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void LineQueue::Send(std::string& batch) {
  if (batch.empty()) return;
  {
    util::MutexLock lock(mu_);
    taken_.wait(lock.Native(), [&]() VMQ_REQUIRES(mu_) { return pending_.empty(); });
    pending_.swap(batch);
  }
  ready_.notify_one();
  batch.clear();
}

void LineQueue::Close() {
  {
    util::MutexLock lock(mu_);
    closed_ = true;
  }
  ready_.notify_one();
}

void LineQueue::WatchStop(Signal& stop) {
  stop.OnClose([this] {
    // Take holds this mutex from its check of stop until it waits, so the wake-up cannot fall
    // between the two and be lost.
    util::MutexLock lock(mu_);
    ready_.notify_one();
  });
}

LineQueue::Event LineQueue::Take(std::string& out, const Signal& stop, bool watchStop,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  util::MutexLock lock(mu_);
  while (true) {
    // Checked before pending_, so a stream that never pauses cannot outrun the deadline.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Event::kTimeout;
    if (!pending_.empty()) {
      out.clear();
      out.swap(pending_);
      lock.Unlock();
      taken_.notify_one();
      return Event::kItem;
    }
    if (closed_) return Event::kClosed;
    // Comes after the batch and the end of the queue, so stop never hides either.
    if (watchStop && stop.IsClosed()) return Event::kStop;
    if (deadline) {
      ready_.wait_until(lock.Native(), *deadline);
    } else {
      ready_.wait(lock.Native());
    }
  }
}

}  // namespace vmq::timestamper
