// Start-up of the units a program carries: the installation root and edition, and the debug
// logger's descriptor.
#pragma once

#include "util/error.h"

namespace vmq::config {

// InitLibraries settles the installation root and edition (project::Init, which ends the
// process with status 1 when the root cannot be determined), then points the debug logger at
// standard output. The tables of the units (debug regions; roles, privileges and access types;
// app modes; API errors and reserved names; the request sanitizer and the permission rules; the
// migration revisions, the provider sections and the version-text test) are constants, or are
// built by their first reader, thread-safe, and only read afterwards. Programs call it first in
// main, before any other thread starts; a second call settles the root and edition anew and
// changes nothing else.
void InitLibraries();

// TryInitLibraries is InitLibraries that never ends the process: a root that cannot be
// determined comes back as "Unable to determine the project root: REASON" (project::TryInit).
// A host that calls neither still gets its root, edition and tables on first use.
util::Status TryInitLibraries();

}  // namespace vmq::config
