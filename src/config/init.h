// Start-up of the units a program carries: the installation root and edition, and the tables
// that are written once and only read afterwards.
#pragma once

#include "util/error.h"

namespace vmq::config {

// InitLibraries settles the installation root and edition (project::Init, which ends the
// process with status 1 when the root cannot be determined), then builds, in dependency order,
// the debug region table and the standard-output debug logger, the role, privilege,
// access-type, app-mode, API-error and reserved-name tables, the request sanitizer and the
// permission rules, and the configuration library's migration revisions, provider-section
// table and version-text test. Programs call it first in main, before any other thread starts;
// a second call settles the root and edition anew and changes nothing else.
void InitLibraries();

// TryInitLibraries is InitLibraries that never ends the process: the tables are built all the
// same, and a root that cannot be determined comes back as "Unable to determine the project
// root: REASON" (project::TryInit). A host that calls neither still gets its root, edition and
// tables on first use.
util::Status TryInitLibraries();

}  // namespace vmq::config
