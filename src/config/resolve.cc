/*
 * Runs the resolution steps in order over one record and holds back their process-wide changes
 * until the outcome is known. Both Resolve forms go through resolveAndApply, which has
 * resolveRecord fill a ResolveEffects and applies it only on success. The forms differ in the sink
 * alone, which is null for the plain one.
 */
#include "config/resolve.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "auth/authroles/auth_role.h"
#include "config/global.h"
#include "config/resolve_steps.h"
#include "debug/stack.h"
#include "store/api_key.h"
#include "util/request_sanitizer.h"

namespace vmq::config {
namespace {

bool runsIn(Edition edition, bool cloud) {
  switch (edition) {
    case Edition::All: return true;
    case Edition::OnPremises: return !cloud;
    case Edition::Cloud: return cloud;
  }
  return false;
}

// HashAPIKey reads Authentication.APIKeyBcryptCost of the installed configuration; 10 until one
// is installed.
void plugBcryptCost() {
  static std::once_flag once;
  std::call_once(once, [] {
    store::SetBcryptCostSource([] {
      auto cur = Config();
      if (!cur) return 10;
      // Clamping before the cast turns 5000000000 into 2147483647 instead of a wrapped 705032704.
      return static_cast<int>(std::clamp<std::int64_t>(cur->Authentication.APIKeyBcryptCost, INT_MIN, INT_MAX));
    });
  });
}

ResolveResult resolveAndApply(Configuration& cfg, const util::Context& ctx, ProblemSink* sink) {
  ResolveEffects effects;
  ResolveResult r = resolveRecord(cfg, ctx, sink, effects);
  if (r.status) effects.Apply();
  return r;
}

}  // namespace

void ResolveEffects::Apply() const {
  debug::InitLog(debugRegions);
  debug::InitRuntime(stackDump);
  for (auth::AuthPrivilege p : publisherGrants) auth::RoleGrantPrivilege(authroles::AuthRolePublisher, p);
  util::defaultRequestSanitizer.AddHeaders(sanitizerHeaders);
  if (bcryptCostFromConfig) plugBcryptCost();
}

ResolveResult resolveRecord(Configuration& cfg, const util::Context& ctx, ProblemSink* sink, ResolveEffects& effects) {
  // Drops whatever the caller's object held, so effects of an earlier resolution are not applied
  // again.
  effects = ResolveEffects();
  Resolution r(cfg, ctx, sink, effects);
  for (const ResolveStep& step : ResolveSteps()) {
    // A step that returns true ends the run, and later steps are skipped.
    if (runsIn(step.edition, r.cloud) && step.run(r)) break;
  }
  return {std::move(r.background), r.Status()};
}

ResolveResult Resolve(Configuration& cfg, const util::Context& ctx) { return resolveAndApply(cfg, ctx, nullptr); }

ResolveResult Resolve(Configuration& cfg, const util::Context& ctx, ProblemSink& sink) {
  return resolveAndApply(cfg, ctx, &sink);
}

}  // namespace vmq::config
