// Resolution and validation for the server: the resolution steps over a loaded record, then the
// changes they gathered applied to the process.
#pragma once

#include "config/resolution/resolve_record.h"
#include "config/schema/config.h"
#include "config/schema/problem.h"
#include "config/schema/request.h"
#include "config/schema/services.h"
#include "util/context.h"

namespace vmq::config {

// Resolve fills derived settings, checks the combinations that cannot work, opens the key
// source into services.keySource, lays out the data directories and warns (through the
// services' logger) about risky settings. It runs the steps of the request's edition and
// touches the disk only through DiskFor(request): a dry run changes nothing there (an encrypt
// run still opens the key file). Once every check has passed it changes process-wide state too:
// debug regions, the stack dump, publisher privileges, the sanitizer's header list, and where
// HashAPIKey reads its cost; a failed resolution leaves that state as it was. On an error the
// record is partly resolved and must not be installed; directories made before the failure
// stay. ctx stops the background repairs.
ResolveResult Resolve(Configuration& cfg, const Request& request, Services& services, const util::Context& ctx);

// The collecting form, for a configuration check: every check runs whatever the others found,
// and each error and warning goes to sink as a Problem with the settings at fault instead of
// ending resolution or being logged; informational lines still go to the services' logger. The
// scheduler's bounds name their settings as SettingName does (resolveSchedulerSettings with a
// sink), and the two log lines about overridden settings (the raised client version minimum,
// scheduled reports switched off) are reported as warnings. The status is the first error
// reported. Use it only to check: the record is changed as by Resolve, and so is process-wide
// state when nothing was reported as an error.
ResolveResult Resolve(Configuration& cfg, const Request& request, Services& services, const util::Context& ctx,
                      ProblemSink& sink);

// ApplyEffects makes the changes, in the order of the fields. Safe while other threads read the
// tables it changes.
void ApplyEffects(const ResolveEffects& effects);

}  // namespace vmq::config
