// Starting and waiting for child programs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace util {

struct ProcessSpec {
  std::string program{};                         // looked up through PATH when it holds no "/"
  std::vector<std::string> args{};               // the arguments after the program name
  std::optional<std::vector<std::string>> env{}; // NAME=VALUE entries; absent: inherit ours
  int stdinFd = 0;
  int stdoutFd = 1;
  int stderrFd = 2;
};

// LookPath finds an executable through PATH the way a shell does. Names holding a "/" are
// returned unchanged. Error: exec: "NAME": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);

// StartProcess starts the program. The child gets default dispositions for every signal, an
// empty signal mask and only descriptors 0, 1 and 2. Arguments or environment entries holding a
// NUL byte are refused.
Result<pid_t> StartProcess(const ProcessSpec& spec);

// WaitProcess waits for the child to end and returns its raw wait status.
Result<int> WaitProcess(pid_t pid);

// IgnoreSigpipe makes writes to a closed pipe fail with EPIPE instead of ending the process.
// Children started by StartProcess still get the default disposition.
void IgnoreSigpipe();

}  // namespace util
