/*
 * Runs the resolution steps on a loaded record, then applies to the process what they gathered.
 * Both Resolve overloads end in one helper and differ only in whether they pass a sink. The steps
 * write their process-wide changes into a ResolveEffects, which ApplyEffects carries out
 * afterwards.
 */
#include "config/runtime/resolve.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "auth/authroles/auth_role.h"
#include "config/resolution/data_dirs.h"
#include "config/schema/global.h"
#include "debug/stack.h"
#include "store/api_key.h"
#include "util/request_sanitizer.h"

namespace vmq::config {
namespace {

// HashAPIKey reads Authentication.APIKeyBcryptCost of the installed configuration; 10 until one
// is installed.
void plugBcryptCost() {
  // One registration serves later configurations too, because the source calls Config() each time
  // it is asked.
  static std::once_flag once;
  std::call_once(once, [] {
    store::SetBcryptCostSource([] {
      auto cur = Config();
      if (!cur) return 10;
      // Clamping first keeps the narrowing from changing the value arbitrarily: 3000000000 becomes
      // 2147483647.
      return static_cast<int>(std::clamp<std::int64_t>(cur->Authentication.APIKeyBcryptCost, INT_MIN, INT_MAX));
    });
  });
}

ResolveResult resolveAndApply(Configuration& cfg, const Request& request, Services& services, const util::Context& ctx,
                              ProblemSink* sink) {
  ResolveEffects effects;
  ResolveResult r = resolveRecord(cfg, request, services, DiskFor(request), ctx, sink, effects);
  // On an error the gathered effects are dropped, while r still carries any background repairs
  // already started.
  if (r.status) ApplyEffects(effects);
  return r;
}

}  // namespace

void ApplyEffects(const ResolveEffects& effects) {
  debug::InitLog(effects.debugRegions);
  debug::InitRuntime(effects.stackDump);
  for (auth::AuthPrivilege p : effects.publisherGrants) auth::RoleGrantPrivilege(authroles::AuthRolePublisher, p);
  util::defaultRequestSanitizer.AddHeaders(effects.sanitizerHeaders);
  if (effects.bcryptCostFromConfig) plugBcryptCost();
}

ResolveResult Resolve(Configuration& cfg, const Request& request, Services& services, const util::Context& ctx) {
  return resolveAndApply(cfg, request, services, ctx, nullptr);
}

ResolveResult Resolve(Configuration& cfg, const Request& request, Services& services, const util::Context& ctx,
                      ProblemSink& sink) {
  return resolveAndApply(cfg, request, services, ctx, &sink);
}

}  // namespace vmq::config
