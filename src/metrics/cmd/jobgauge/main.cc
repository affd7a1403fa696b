// jobgauge runs a job command and reports its processor and memory use to the hosting server.
#include <string>
#include <vector>

#include "config/startup/init.h"
#include "metrics/agent.h"
#include "util/fd.h"
#include "util/log.h"

int main(int argc, char** argv) {
  // Closed standard streams would be taken by the first files we open.
  if (!vmq::util::EnsureStandardDescriptors()) return 1;
  // The start-up of every program: the installation root and edition, and the debug logger.
  vmq::config::InitLibraries();

  vmq::util::SetLogPrefix("[jobgauge]:");
  vmq::util::LogLine("Metrics agent initializing");
  auto agent = vmq::metrics::Agent::Start(std::vector<std::string>(argv + 1, argv + argc));
  if (!agent) vmq::util::FatalLine(agent.error().Message());
  (*agent)->Run();
  return 0;
}
