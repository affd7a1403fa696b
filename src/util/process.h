// Starting and waiting for child programs.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace vmq::util {

struct ProcessSpec {
  std::string program{};                         // looked up through PATH when it holds no "/"
  std::vector<std::string> args{};               // the arguments after the program name
  std::optional<std::vector<std::string>> env{}; // NAME=VALUE entries; absent: inherit ours
  int stdinFd = 0;
  int stdoutFd = 1;
  int stderrFd = 2;
  std::vector<int> closeFds{};                   // inherited descriptors the child must not get
};

// LookPath finds an executable through PATH the way a shell does. Names holding a "/" are
// returned unchanged. Error: exec: "NAME": executable file not found in $PATH
Result<std::string> LookPath(const std::string& name);

// StartProcess starts the program with posix_spawn, which shares our memory with the child
// until it execs (nothing is copied, however large this process is) and reports the exec's
// error. The child gets default dispositions for every signal and an empty signal mask. Besides 0, 1 and 2 it keeps what exec keeps: descriptors that this process
// inherited without close-on-exec (so programs can be nested around a descriptor such as 3),
// less those named in closeFds. Everything this process opens itself must be close-on-exec.
// Arguments or environment entries holding a NUL byte are refused.
Result<pid_t> StartProcess(const ProcessSpec& spec);

// WaitProcess waits for the child to end and returns its raw wait status.
Result<int> WaitProcess(pid_t pid);

// IgnoreSigpipe makes writes to a closed pipe fail with EPIPE instead of ending the process.
// Children started by StartProcess still get the default disposition.
void IgnoreSigpipe();

}  // namespace vmq::util
