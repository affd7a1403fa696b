// The job command that jobgauge runs as its only child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/process.h"

namespace vmq::metrics {

// Finished is closed once, when the child has ended; it carries no values.
class Finished {
 public:
  void Close();
  bool IsClosed();
  // WaitUntil returns true once closed, false when the deadline passes first.
  template <class Clock, class Duration>
  bool WaitUntil(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// makeSubcommand builds the child from the job command (program first, looked up through PATH
// when it holds no "/"); it inherits our environment and standard streams.
// REQUIRES: command is not empty.
util::ProcessSpec makeSubcommand(const std::vector<std::string>& command);

// WaitStatusError is the error of a child that did not exit with 0: "exit status 3",
// "signal: killed", "signal: segmentation fault (core dumped)".
util::Status WaitStatusError(int status);

// waitSubcommand waits for the child, logs "Error running subcommand: %s" when it ended
// with an error, and then closes finished.
void waitSubcommand(pid_t pid, Finished& finished);

}  // namespace vmq::metrics
