// Cancellation for long-running work (tree walks, background repairs).
#pragma once

#include <atomic>
#include <memory>

#include "util/error.h"

namespace vmq::util {

// Context is a cancellation token. Copies share one state, so a task can keep its copy after
// the code that started it has returned; Cancel from any thread is seen by all copies.
class Context {
 public:
  Context() : state_(std::make_shared<std::atomic<bool>>(false)) {}

  void Cancel() const { state_->store(true, std::memory_order_release); }
  bool IsCancelled() const { return state_->load(std::memory_order_acquire); }

  // Err is the cancellation error once cancelled ("context canceled"), success before.
  Status Err() const {
    if (IsCancelled()) return std::unexpected(CancelledError());
    return {};
  }

  static Error CancelledError() { return Error("context canceled"); }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace vmq::util
