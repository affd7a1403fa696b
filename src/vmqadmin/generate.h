// -generate-config - : the generated configuration on standard output, optionally with where
// each value comes from.
#pragma once

#include "vmqadmin/check.h"

namespace vmq::vmqadmin {

// GenerateToStandardOutput writes the text that -generate-config would write into a file (the
// -generate-options and -generate-sections of the command line apply) to standard output.
// With showOrigin, every value that is not commented out carries a comment saying where it
// comes from: "; FILE:LINE", "; command line", or "; derived" for a value that resolution
// worked out. Returns the exit status: 0, or 1 when standard output cannot be written.
int GenerateToStandardOutput(const Checked& checked, bool showOrigin);

}  // namespace vmq::vmqadmin
