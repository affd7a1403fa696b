// The timestamper programs' work: run a program and record its stamped output.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace vmq::timestamper {

// Runstamp reports its own process id on pidout (an 8-byte big-endian record, one write),
// creates dir/job.stdout and dir/job.stderr, runs program with its standard output and error
// on pipes, reports the program's process id the same way, and writes every stamped line of
// each stream to the given descriptor of the same kind and to the matching file. Returns the
// program's exit status (its exit code, or 128 plus the signal that ended it); the error's text
// is the message the program prints inside "Error: %s". pidoutName names pidout in errors.
util::Result<int> Runstamp(int stdoutFd, int stderrFd, int pidout, const std::string& pidoutName,
                           const std::string& dir, const std::string& program,
                           const std::vector<std::string>& args);

// Streamstamp is Runstamp without the process id records.
util::Result<int> Streamstamp(int stdoutFd, int stderrFd, const std::string& dir, const std::string& program,
                              const std::vector<std::string>& args);

}  // namespace vmq::timestamper
