// Run holds what the record's owner (the hosting server) keeps for one configuration: the record
// that resolution fills, the run's request and its services, with the operations of the
// owner's sequence on them. A reload is a new Run.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "config/resolution/migrate.h"
#include "config/runtime/load.h"
#include "config/runtime/resolve.h"
#include "config/schema/config.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "util/context.h"
#include "util/error.h"

namespace vmq::config {

// Run is the owner's sequence in one object: construct (every default), SetLogger, Load,
// Resolve, then the special actions the options name (Write, EncryptValue, Migrate), then
// Install. Each operation is the library's function of that name over the three members, which
// the owner may also use directly. Not for use from several threads; the installed record is.
class Run {
 public:
  // The record with every default (NewConfiguration), a request for the process's edition, and
  // the standard log and the system's program runner.
  Run();

  Configuration cfg;
  Request request;
  Services services;

  void SetLogger(std::shared_ptr<logger::Logger> logger) { services.SetLogger(std::move(logger)); }
  // Load is the server's start-up load over the process arguments; it ends the process when the
  // load stops (see Load in load.h). TryLoad never does.
  void Load(bool requireFile, bool ignoreCommandLine);
  LoadOutcome TryLoad(bool requireFile, bool ignoreCommandLine, std::span<const std::string> args);
  ResolveResult Resolve(const util::Context& ctx);
  ResolveResult Resolve(const util::Context& ctx, ProblemSink& sink);

  void ForceDryRun() { request.ForceDryRun(); }
  bool isDryRun() const { return request.isDryRun(); }
  bool IsMigrated() const { return request.IsMigrated(); }
  // KeySource is absent before resolution, in the cloud edition and in a dry run that is not an
  // encrypt run.
  std::shared_ptr<util::crypt::KeySource> KeySource() const { return services.KeySource(); }

  util::Status Write();
  util::Result<bool> EncryptValue();
  util::Result<bool> Migrate(const ContextExtractorFunc& extract);

  // Install makes a copy of the record the process's current configuration (SetConfig) and
  // returns it; it is read-only from then on. Install a resolved record only.
  std::shared_ptr<const Configuration> Install() const;
};

}  // namespace vmq::config
