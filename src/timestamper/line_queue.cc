#include "timestamper/line_queue.h"

namespace vmq::timestamper {

void Signal::Close() {
  std::vector<std::function<void()>> watchers;
  {
    std::lock_guard lock(mu_);
    if (closed_.load()) return;
    closed_.store(true, std::memory_order_release);
    watchers.swap(watchers_);
  }
  cv_.notify_all();
  for (auto& wake : watchers) wake();
}

void Signal::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_.load(); });
}

void Signal::OnClose(std::function<void()> wake) {
  {
    std::lock_guard lock(mu_);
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
    std::unique_lock lock(mu_);
    taken_.wait(lock, [&] { return pending_.empty(); });
    pending_.swap(batch);
  }
  ready_.notify_one();
  batch.clear();
}

void LineQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_one();
}

void LineQueue::WatchStop(Signal& stop) {
  stop.OnClose([this] {
    std::lock_guard lock(mu_);
    ready_.notify_one();
  });
}

LineQueue::Event LineQueue::Take(std::string& out, const Signal& stop, bool watchStop,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  while (true) {
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return Event::kTimeout;
    if (!pending_.empty()) {
      out.clear();
      out.swap(pending_);
      lock.unlock();
      taken_.notify_one();
      return Event::kItem;
    }
    if (closed_) return Event::kClosed;
    if (watchStop && stop.IsClosed()) return Event::kStop;
    if (deadline) {
      ready_.wait_until(lock, *deadline);
    } else {
      ready_.wait(lock);
    }
  }
}

}  // namespace vmq::timestamper
