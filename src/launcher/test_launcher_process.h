// Runs testdata/test_launcher.py, the stand-in job launcher of the tests and benchmarks, on a
// free loopback port, and stops it when destroyed.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/process.h"

namespace vmq::launcher::testing {

class TestLauncher {
 public:
  // Start runs the script with its options (--public-key, --cookie-key, --user, --cert, --key)
  // and returns false when it did not report its port.
  bool Start(const std::string& script, std::vector<std::string> options) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    options.insert(options.begin(), script);
    auto pid = util::StartProcess({.program = "python3", .args = options, .stdoutFd = fds[1]});
    close(fds[1]);
    if (!pid) {
      close(fds[0]);
      return false;
    }
    pid_ = *pid;
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
    return port_ > 0;
  }

  int Port() const { return port_; }

  ~TestLauncher() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaping the stopped launcher; how it ended does not matter here.
      (void)util::WaitProcess(pid_);
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vmq::launcher::testing
