/*
 * Turns a command's words into a process spec and, once the child is collected, folds its exit or
 * a failed wait into one status, logged only when it is an error.
 */
#include "metrics/subcommand.h"

#include "util/log.h"

namespace vmq::metrics {

util::ProcessSpec makeSubcommand(const std::vector<std::string>& command) {
  util::ProcessSpec spec;
  spec.program = command.front();
  spec.args.assign(command.begin() + 1, command.end());
  return spec;
}

void waitSubcommand(util::Child& child) {
  auto ended = child.Wait();
  const util::Status result = ended ? ended->AsStatus() : util::Status(util::Fail(ended.error()));
  if (!result) util::Logf("Error running subcommand: %s", result.error());
}

}  // namespace vmq::metrics
