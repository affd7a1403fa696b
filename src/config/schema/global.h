// Process-wide configuration state: the configuration in force and the process arguments.
// The owner installs into it (Run::Install, Reload in config/runtime/reload.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/schema/config.h"

namespace vmq::config {

// Config returns the configuration currently in force (null until the owner installs one),
// read under the shared side of the current-configuration lock. It is read-only: nothing can be
// written through it.
std::shared_ptr<const Configuration> Config();

// SetConfig installs a record as the current configuration (under the exclusive side). The
// record must be resolved (Run::Install installs its copy).
void SetConfig(std::shared_ptr<const Configuration> cfg);

// osArgs is a copy of the process arguments, program name first, taken from
// /proc/self/cmdline the first time it is asked for.
const std::vector<std::string>& osArgs();
// setOsArgs replaces that copy (tests, and programs that rewrite their arguments). Not safe
// while another thread reads osArgs().
void setOsArgs(std::vector<std::string> args);

}  // namespace vmq::config
