// What resolution gives back: the resolved record (the caller's, changed in place), its status and
// problems, the background repairs it started, and the changes to the process that it gathered
// without making them (the runtime applies them: config/runtime/resolve.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/privilege.h"
#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "debug/region.h"
#include "util/context.h"
#include "util/error.h"
#include "util/wait_group.h"

namespace vmq::config {

// ResolveResult is what Resolve gives back. `background` counts the background directory
// repairs; it is present once the data directories have been reached, also when `status` is an
// error, so the owner can still wait for the repairs already started.
struct ResolveResult {
  std::optional<util::WaitGroup> background;
  util::Status status;
  std::vector<Setting> failedSettings{};  // the settings status's error is about, most responsible first
};

// ResolveEffects is what a resolution changes in the process beyond the record. The steps only
// gather it; Resolve applies it (ApplyEffects) once every step has passed, so that a failed
// resolution (a failed reload among them) leaves the process as it was.
struct ResolveEffects {
  std::vector<debug::ProductRegion> debugRegions;    // exactly these regions switched on
  bool stackDump = false;                            // the stack dump on SIGUSR1
  std::vector<auth::AuthPrivilege> publisherGrants;  // granted to "publisher"
  std::vector<std::string> sanitizerHeaders;         // added to the process-wide request sanitizer
  bool bcryptCostFromConfig = false;                 // HashAPIKey reads the installed record's cost
};

class Disk;  // every change resolution makes on disk (config/resolution/data_dirs.h)

// resolveRecord is Resolve up to the point of applying: the steps of the request's edition run in
// order, deciding on the record, and effects (emptied first) receives what they gather; the
// process is not touched. The disk is, through disk (Resolve passes DiskFor(request)):
// directories, the key file and the background repairs are made as Resolve makes them. sink
// selects the collecting form.
ResolveResult resolveRecord(Configuration& cfg, const Request& request, Services& services, Disk& disk,
                            const util::Context& ctx, ProblemSink* sink, ResolveEffects& effects);

}  // namespace vmq::config
