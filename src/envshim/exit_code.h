// The exit status of a waited program, shared by envshim and the timestampers.
#pragma once

#include "util/error.h"

namespace vmq::envshim {

// exitCodeFromError maps the result of starting and waiting for a program (its raw wait
// status, or the failure to start or wait) to an exit code: the program's exit status, or
// 128 plus the signal that ended it. A failure to start or wait, or a wait status that is no
// exit report, comes back as the error.
util::Result<int> exitCodeFromError(const util::Result<int>& waitStatus);

}  // namespace vmq::envshim
