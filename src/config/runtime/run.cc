/*
 * Passes the object's one record, request and services to the free functions that load, resolve
 * and write a configuration, so that what one call leaves in them is what the next works on.
 */
#include "config/runtime/run.h"

#include "config/resolution/encrypted.h"
#include "config/schema/config_write.h"
#include "config/schema/global.h"

namespace vmq::config {

Run::Run() : cfg(NewConfiguration()) {}

void Run::Load(bool requireFile, bool ignoreCommandLine) {
  // The config:: qualifier is needed: inside a member, plain Load finds Run::Load, which hides the
  // namespace's function.
  config::Load(cfg, request, services, requireFile, ignoreCommandLine);
}

LoadOutcome Run::TryLoad(bool requireFile, bool ignoreCommandLine, std::span<const std::string> args) {
  return config::TryLoad(cfg, request, services, requireFile, ignoreCommandLine, args);
}

ResolveResult Run::Resolve(const util::Context& ctx) { return config::Resolve(cfg, request, services, ctx); }

ResolveResult Run::Resolve(const util::Context& ctx, ProblemSink& sink) {
  return config::Resolve(cfg, request, services, ctx, sink);
}

util::Status Run::Write() { return config::Write(cfg, request, services); }

util::Result<bool> Run::EncryptValue() { return config::EncryptValue(request, services); }

util::Result<bool> Run::Migrate(const ContextExtractorFunc& extract) {
  return config::Migrate(cfg, request, services, extract);
}

std::shared_ptr<const Configuration> Run::Install() const {
  // Later changes to cfg do not reach this copy.
  auto installed = std::make_shared<const Configuration>(cfg);
  SetConfig(installed);
  return installed;
}

}  // namespace vmq::config
