// vmqadmin prepare: the server's start-up preparation of the installation, without the server.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/runtime/run.h"
#include "config/schema/config.h"
#include "config/schema/global.h"
#include "config/schema/option_task.h"
#include "logger/logger.h"
#include "util/context.h"
#include "util/log.h"
#include "vmqadmin/command_line.h"
#include "vmqadmin/vmqadmin.h"

namespace vmq::vmqadmin {
int Prepare(std::span<const std::string> serverArgs) {
  config::Run run;
  run.SetLogger(std::make_shared<logger::StandardLogger>());
  config::LoadOutcome loaded = run.TryLoad(!AsksForUsage(serverArgs), false, serverArgs);
  if (!loaded.loaded) {
    // As the server would: the library's message and 1, or the parser's text and 2 (0 for -h).
    if (loaded.exitStatus == 1) {
      util::LogLine(loaded.error.Message());
      return 1;
    }
    std::fflush(stdout);
    std::fputs(loaded.parserText.c_str(), stderr);
    return loaded.exitStatus;
  }
  // The one-off tasks make a run a dry run, which would prepare nothing.
  if (config::RequestedTask(run.request) != config::OptionTask::None) {
    util::LogLine(
        "vmqadmin prepare: -generate-config, -encrypt-config-value and -append-migration belong to "
        "\"vmqadmin configure\"");
    return 2;
  }
  // Not a dry run: the hierarchy is made, the key file opened or created and the caches
  // repaired, exactly as at the server's start. The repairs are waited for; a repair that fails
  // is a warning, as it is for the server.
  config::ResolveResult resolved = run.Resolve(util::Context());
  if (resolved.background) resolved.background->Wait();
  if (!resolved.status) {
    util::LogLine(resolved.status.error().Message());
    return 1;
  }
  return 0;
}

}  // namespace vmq::vmqadmin
