// The job command that jobgauge runs as its only child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/fd.h"
#include "util/process.h"

namespace vmq::metrics {

// Finished is closed once, when the child has ended; it carries no values. It is the child's
// pidfd, which becomes readable then, so the main sequence waits for it in poll beside its
// timer and no second thread is needed.
class Finished {
 public:
  // ForChild watches pid, a child of ours that has not been waited for (so its id cannot be
  // taken by another process meanwhile). Where the kernel has no pidfd, Finished looks at
  // the child every 50 ms instead.
  static Finished ForChild(pid_t pid);

  bool IsClosed() const;
  // WaitUntil returns true once closed, false when the deadline passes first.
  template <class Clock, class Duration>
  bool WaitUntil(const std::chrono::time_point<Clock, Duration>& deadline) const {
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (Wait(left.count() > 0 ? left.count() : 0)) return true;
      if (left.count() <= 0) return false;
    }
  }

 private:
  Finished(pid_t pid, util::UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  // Wait waits at most ms milliseconds; true once the child has ended.
  bool Wait(long long ms) const;

  pid_t pid_;
  util::UniqueFd fd_;
};

// makeSubcommand builds the child from the job command (program first, looked up through PATH
// when it holds no "/"); it inherits our environment and standard streams.
// REQUIRES: command is not empty.
util::ProcessSpec makeSubcommand(const std::vector<std::string>& command);

// WaitStatusError is the error of a child that did not exit with 0: "exit status 3",
// "signal: killed", "signal: segmentation fault (core dumped)".
util::Status WaitStatusError(int status);

// waitSubcommand collects the child, once finished is closed, and logs "Error running
// subcommand: %s" when it ended with an error.
void waitSubcommand(pid_t pid);

}  // namespace vmq::metrics
