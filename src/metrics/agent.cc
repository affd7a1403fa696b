#include "metrics/agent.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Wipe sets the variable to the empty string for the child. setenv alone leaves the value in the
// environment block the kernel gave us, which /proc/PID/environ shows to processes of our
// account, the job included; so the value of every entry of that name (a repeated one too) is
// overwritten in place first.
util::Status Wipe(const char* name) {
  const size_t length = std::strlen(name);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      char* value = *entry + length + 1;
      ::explicit_bzero(value, std::strlen(value));
    }
  }
  if (::setenv(name, "", 1) != 0) return util::Fail(util::SysError("setenv " + std::string(name), errno));
  return {};
}

// The secret stays in our memory while the job runs. A process that is not dumpable cannot be
// traced, nor its memory or environment read through /proc, by other processes of its account;
// the job's own program is dumpable again once it is executed.
util::Status KeepMemoryPrivate() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return util::Fail(util::SysError("prctl PR_SET_DUMPABLE", errno));
  return {};
}

// WriteOut writes one whole message to standard output, unbuffered, since the child writes
// there too. A standard output that is gone costs only the message.
void WriteOut(const std::string& text) { (void)util::WriteFull(STDOUT_FILENO, text); }

}  // namespace

Agent::Agent(MetricsURL url, std::string secret, util::Child child)
    : metricsServerURL_(std::move(url)), metricsSecret_(std::move(secret)), child_(std::move(child)) {}

util::Result<std::unique_ptr<Agent>> Agent::Start(const std::vector<std::string>& command) {
  const std::string server = Getenv("METRICS_SERVER");
  if (server.empty()) return util::Fail("Need a METRICS_SERVER");
  auto url = ParseMetricsURL(server);
  if (!url) return util::Fail("METRICS_SERVER is not a valid url: %s\n", url.error());
  std::string secret = Getenv("METRICS_SECRET");
  if (secret.empty()) return util::Fail("Need a METRICS_SECRET");
  if (command.empty()) return util::Fail("Not enough arguments. Need a command.");
  util::Status wiped = KeepMemoryPrivate();
  if (wiped) wiped = Wipe("METRICS_SERVER");
  if (wiped) wiped = Wipe("METRICS_SECRET");
  if (!wiped) return util::Fail("Unable to securely run because wiping environment variables failed: %s\n", wiped.error());

  util::Logf("Running %v\n", command);
  auto child = util::Child::Start(makeSubcommand(command));
  if (!child) return util::Fail("Error running subcommand: %s\n", child.error());
  return std::unique_ptr<Agent>(new Agent(std::move(*url), std::move(secret), std::move(*child)));
}

void Agent::Run() {
  Ticker period(kPeriod);
  do {
    ProcessSample sample = getMetrics(child_.Pid());
    if (sample.err) WriteOut(util::Sprintf("Error gathering metrics: %s\n", *sample.err));
    const job_metrics::JobMetricsUpdateRequest report{sample.cpu, sample.mem, metricsSecret_};
    if (auto st = Send(report); !st) WriteOut(util::Sprintf("Error sending metrics: %s\n", st.error()));
  } while (period.Next(child_) == Ticker::Event::kTick);
  waitSubcommand(child_);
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
