// The job command that jobgauge runs as its only child.
#pragma once

#include <string>
#include <vector>

#include "util/process.h"

namespace vmq::metrics {

// makeSubcommand builds the child from the job command (program first, looked up through PATH
// when it holds no "/"); it inherits our environment and standard streams.
// REQUIRES: command is not empty.
util::ProcessSpec makeSubcommand(const std::vector<std::string>& command);

// waitSubcommand collects the child, once it has ended, and logs "Error running subcommand:
// %s" when it did not exit with 0 ("exit status 3", "signal: killed") or cannot be waited for.
void waitSubcommand(util::Child& child);

}  // namespace vmq::metrics
