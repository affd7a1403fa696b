// Problems of a collecting resolution: every independent check reports here instead of ending
// resolution at the first error, naming the settings at fault.
#pragma once

#include <string>
#include <vector>

namespace vmq::config {

// ResolveProblem is one check of resolution that failed or warned.
struct ResolveProblem {
  bool warning = false;
  // The settings at fault, most responsible first, named as SettingName names them
  // ("Server.DataDir", `Scheduler "vivra".MaxProcesses`); a subsection itself is named by its
  // header (`Scheduler "vivra"`). Empty when no setting is to blame (an account lookup of the
  // process itself, for example).
  std::vector<std::string> settings;
  // The text the server gives: an error's message, or a warning line as it is logged
  // ("Warning: ..."). Settings in the scheduler's bound messages are named as above.
  std::string message;
};

// ProblemSink receives the problems of a collecting resolution, in the order of the checks.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  virtual void Report(ResolveProblem problem) = 0;
};

}  // namespace vmq::config
