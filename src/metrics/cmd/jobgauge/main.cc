// jobgauge runs a job command and reports its processor and memory use to the hosting server.
#include <string>
#include <vector>

#include "config/init.h"
#include "metrics/agent.h"
#include "util/log.h"

int main(int argc, char** argv) {
  // The agent carries the server's libraries; their tables are built before the agent starts.
  config::InitLibraries();

  util::SetLogPrefix("[jobgauge]:");
  util::LogLine("Metrics agent initializing");
  auto agent = metrics::Agent::Start(std::vector<std::string>(argv + 1, argv + argc));
  if (!agent) util::FatalLine(agent.error().Message());
  (*agent)->Run();
  return 0;
}
