// The metrics agent: runs the job command as its child and reports the child's processor and
// memory use to METRICS_SERVER, at once and then every period, until the child ends.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/metrics_client.h"
#include "metrics/metrics_url.h"
#include "metrics/subcommand.h"
#include "util/error.h"
#include "util/process.h"

namespace vmq::metrics {

inline constexpr std::chrono::seconds kPeriod{10};

class Agent {
 public:
  // Start runs the start sequence: checks METRICS_SERVER, METRICS_SECRET and the job command,
  // wipes both variables from our environment (and its original block, which /proc shows),
  // makes this process's memory unreadable to the job, logs the command and starts the child.
  // The error text is the complete log message.
  static util::Result<std::unique_ptr<Agent>> Start(const std::vector<std::string>& command);

  // Run samples and reports until the child has ended, then collects it (waitSubcommand).
  // Per-report failures go to standard output. The HTTP client is set up for the first report, after the child has started; a
  // client that cannot be set up fails that report, and the next one tries again.
  void Run();

  pid_t pid() const { return child_.Pid(); }

 private:
  Agent(MetricsURL url, std::string secret, util::Child child);
  util::Status Send(const job_metrics::JobMetricsUpdateRequest& report);

  MetricsURL metricsServerURL_;
  std::string metricsSecret_;
  std::optional<MetricsClient> client_;
  util::Child child_;
};

}  // namespace vmq::metrics
