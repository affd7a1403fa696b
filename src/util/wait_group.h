// Counting of background tasks that an owner may wait for.
#pragma once

#include <condition_variable>
#include <memory>

#include "util/thread_annotations.h"

namespace vmq::util {

// WaitGroup counts running tasks. Copies share one counter. Add before starting a task, Done
// when it ends; Wait blocks until the counter is zero.
class WaitGroup {
 public:
  WaitGroup() : state_(std::make_shared<State>()) {}

  void Add(int n = 1) const {
    MutexLock lock(state_->mu);
    state_->count += n;
    if (state_->count <= 0) state_->zero.notify_all();
  }
  void Done() const { Add(-1); }
  void Wait() const {
    MutexLock lock(state_->mu);
    state_->zero.wait(lock.Native(), [&]() VMQ_REQUIRES(state_->mu) { return state_->count <= 0; });
  }

 private:
  struct State {
    Mutex mu;
    std::condition_variable zero;
    int count VMQ_GUARDED_BY(mu) = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vmq::util
