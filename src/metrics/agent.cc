#include "metrics/agent.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "metrics/process_sample.h"
#include "metrics/ticker.h"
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
// there too.
void WriteOut(const std::string& text) {
  std::string_view data = text;
  while (!data.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Agent::Agent(MetricsURL url, std::string secret, MetricsClient client, pid_t pid)
    : metricsServerURL_(std::move(url)), metricsSecret_(std::move(secret)), client_(std::move(client)), pid_(pid) {}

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
  // Set up the client before the child starts, so that a report can go out the moment it runs.
  auto client = MetricsClient::NewMetricsClient(*url);
  if (!client) return util::Fail(client.error());

  util::Logf("Running %v\n", command);
  auto pid = util::StartProcess(makeSubcommand(command));
  if (!pid) return util::Fail("Error running subcommand: %s\n", pid.error());
  std::unique_ptr<Agent> agent(new Agent(std::move(*url), std::move(secret), std::move(*client), *pid));
  agent->waiter_ = std::thread(waitSubcommand, *pid, std::ref(agent->finished_));
  return agent;
}

void Agent::Run() {
  Ticker period(kPeriod);
  do {
    ProcessSample sample = getMetrics(pid_);
    if (sample.err) WriteOut(util::Sprintf("Error gathering metrics: %s\n", *sample.err));
    const job_metrics::JobMetricsUpdateRequest report{sample.cpu, sample.mem, metricsSecret_};
    if (auto st = client_.sendMetrics(metricsServerURL_, report); !st) {
      WriteOut(util::Sprintf("Error sending metrics: %s\n", st.error()));
    }
  } while (period.Next(finished_) == Ticker::Event::kTick);
}

}  // namespace vmq::metrics
