#include "metrics/agent.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "metrics/process_sample.h"
#include "metrics/ticker.h"
#include "util/fd.h"
#include "util/log.h"
#include "util/process.h"

namespace vmq::metrics {
namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

util::Status Wipe(const char* name) {
  if (::setenv(name, "", 1) != 0) return util::Fail(util::SysError("setenv " + std::string(name), errno));
  return {};
}

// WriteOut writes one whole message to standard output, unbuffered, since the child writes
// there too. A standard output that is gone costs only the message.
void WriteOut(const std::string& text) { (void)util::WriteFull(STDOUT_FILENO, text); }

}  // namespace

Agent::Agent(MetricsURL url, std::string secret, pid_t pid)
    : metricsServerURL_(std::move(url)), metricsSecret_(std::move(secret)), pid_(pid) {}

Agent::~Agent() {
  if (waiter_.joinable()) waiter_.join();
}

util::Result<std::unique_ptr<Agent>> Agent::Start(const std::vector<std::string>& command) {
  const std::string server = Getenv("METRICS_SERVER");
  if (server.empty()) return util::Fail("Need a METRICS_SERVER");
  auto url = ParseMetricsURL(server);
  if (!url) return util::Fail("METRICS_SERVER is not a valid url: %s\n", url.error());
  std::string secret = Getenv("METRICS_SECRET");
  if (secret.empty()) return util::Fail("Need a METRICS_SECRET");
  if (command.empty()) return util::Fail("Not enough arguments. Need a command.");
  for (const char* name : {"METRICS_SERVER", "METRICS_SECRET"}) {
    if (auto st = Wipe(name); !st) {
      return util::Fail("Unable to securely run because wiping environment variables failed: %s\n", st.error());
    }
  }

  util::Logf("Running %v\n", command);
  auto pid = util::StartProcess(makeSubcommand(command));
  if (!pid) return util::Fail("Error running subcommand: %s\n", pid.error());
  std::unique_ptr<Agent> agent(new Agent(std::move(*url), std::move(secret), *pid));
  agent->waiter_ = std::thread(waitSubcommand, *pid, std::ref(agent->finished_));
  return agent;
}

void Agent::Run() {
  Ticker period(kPeriod);
  do {
    ProcessSample sample = getMetrics(pid_);
    if (sample.err) WriteOut(util::Sprintf("Error gathering metrics: %s\n", *sample.err));
    const job_metrics::JobMetricsUpdateRequest report{sample.cpu, sample.mem, metricsSecret_};
    if (auto st = Send(report); !st) WriteOut(util::Sprintf("Error sending metrics: %s\n", st.error()));
  } while (period.Next(finished_) == Ticker::Event::kTick);
}

util::Status Agent::Send(const job_metrics::JobMetricsUpdateRequest& report) {
  if (!client_) {
    auto client = MetricsClient::NewMetricsClient(metricsServerURL_);
    if (!client) return util::Fail(client.error());
    client_.emplace(std::move(*client));
  }
  return client_->sendMetrics(metricsServerURL_, report);
}

}  // namespace vmq::metrics
