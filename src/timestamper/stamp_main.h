// The command line shared by runstamp and streamstamp.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace vmq::timestamper {

// StampJob runs program with args, recording its stamped output in dir.
using StampJob = util::Result<int> (*)(const std::string& dir, const std::string& program,
                                       const std::vector<std::string>& args);

// StampMain is the whole main of a stamping program: it reads "<outdir> <program>
// <program-args>" from argv and returns the job's exit status; a short command line, an empty
// output directory (refused before the job starts) or a failed job ends the process with the
// message.
int StampMain(int argc, char** argv, StampJob job);

}  // namespace vmq::timestamper
