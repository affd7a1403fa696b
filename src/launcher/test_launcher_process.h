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
    auto out = util::Pipe::Make();
    if (!out) return false;
    options.insert(options.begin(), script);
    auto child = util::Child::Start({.program = "python3", .args = options, .stdoutFd = out->write.Get()});
    out->write.Reset();
    if (!child) return false;
    child_ = std::move(*child);
    std::string line;
    char c;
    while (read(out->read.Get(), &c, 1) == 1 && c != '\n') line += c;
    port_ = line.empty() ? 0 : std::stoi(line);
    return port_ > 0;
  }

  int Port() const { return port_; }

  // The launcher is stopped; child_ collects it, however it ended.
  ~TestLauncher() { (void)child_.Kill(SIGTERM); }

 private:
  util::Child child_;
  int port_ = 0;
};

}  // namespace vmq::launcher::testing
