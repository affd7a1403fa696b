// Reloading: a fresh run loaded and resolved, installed only when both succeed.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "config/runtime/load.h"
#include "config/runtime/run.h"
#include "util/context.h"
#include "util/error.h"
#include "util/wait_group.h"

namespace vmq::config {

// ReloadResult is how a reload ended. `installed`: the new record is the current configuration.
// Otherwise `load` says why the load stopped, or, when it went through, `resolved` holds
// Resolve's error. `background` counts the new record's background repairs whenever Resolve
// started them, installed or not.
struct ReloadResult {
  bool installed = false;
  LoadOutcome load;
  util::Status resolved;
  std::optional<util::WaitGroup> background;
};

// Reload repeats the loading sequence into `next`, a fresh Run (every default, its logger set,
// as at start-up): TryLoad over args (program name first), then Resolve with ctx,
// and installs next's record (Install) only when both succeed; the owner then keeps `next` as
// the run in force (its KeySource among the rest). A failure never ends the process and leaves
// the configuration in force installed, and the process-wide state it runs with as well:
// Resolve changes debug regions, privilege grants, sanitizer headers and the rest only once every
// check has passed (directories made on the way stay).
ReloadResult Reload(Run& next, bool requireFile, bool ignoreCommandLine, std::span<const std::string> args,
                    const util::Context& ctx);

}  // namespace vmq::config
