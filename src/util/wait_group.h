// Counting of background tasks that an owner may wait for.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vmq::util {

// WaitGroup counts running tasks. Copies share one counter. Add before starting a task, Done
// when it ends; Wait blocks until the counter is zero.
class WaitGroup {
 public:
  WaitGroup() : state_(std::make_shared<State>()) {}

  void Add(int n = 1) const {
    std::lock_guard lock(state_->mu);
    state_->count += n;
    if (state_->count <= 0) state_->zero.notify_all();
  }
  void Done() const { Add(-1); }
  void Wait() const {
    std::unique_lock lock(state_->mu);
    state_->zero.wait(lock, [&] { return state_->count <= 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable zero;
    int count = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vmq::util
