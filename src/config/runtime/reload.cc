#include "config/runtime/reload.h"

#include <utility>

#include "config/runtime/resolve.h"

namespace vmq::config {

ReloadResult Reload(Run& next, bool requireFile, bool ignoreCommandLine, std::span<const std::string> args,
                    const util::Context& ctx) {
  ReloadResult r;
  r.load = next.TryLoad(requireFile, ignoreCommandLine, args);
  if (!r.load.loaded) return r;
  // Resolve touches process-wide state only when it succeeds, so a failed reload leaves the
  // server as it was; the grants and sanitizer headers of a good one may be added while requests
  // are served.
  ResolveResult resolved = next.Resolve(ctx);
  r.background = std::move(resolved.background);
  r.resolved = std::move(resolved.status);
  if (!r.resolved) return r;
  next.Install();
  r.installed = true;
  return r;
}

}  // namespace vmq::config
