/*
 * The job command becomes a process specification, and its wait status becomes either success or a
 * readable error. Waiting ends by closing a Finished, which wakes threads blocked on it.
 */
#include "metrics/subcommand.h"

#include <sys/wait.h>

#include <cstring>

#include "util/log.h"

namespace vmq::metrics {

void Finished::Close() {
  {
    // Setting the flag under the lock keeps a waiter from missing the change between its test and
    // its sleep.
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Finished::IsClosed() {
  std::lock_guard lock(mu_);
  return closed_;
}

util::ProcessSpec makeSubcommand(const std::vector<std::string>& command) {
  util::ProcessSpec spec;
  spec.program = command.front();
  spec.args.assign(command.begin() + 1, command.end());
  return spec;
}

util::Status WaitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return util::Fail("exit status %d", WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    // The description is null for an unknown signal number, which is then shown as a number.
    const char* text = ::sigdescr_np(sig);
    std::string name = text ? text : util::Sprintf("signal %d", sig);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (WCOREDUMP(status)) name += " (core dumped)";
    return util::Fail("signal: %s", name);
  }
  return util::Fail("unexpected wait status %d", status);
}

void waitSubcommand(pid_t pid, Finished& finished) {
  auto status = util::WaitProcess(pid);
  util::Status result = status ? WaitStatusError(*status) : util::Status(util::Fail(status.error()));
  if (!result) util::Logf("Error running subcommand: %s", result.error());
  // Reached after a failed wait too, so waiters are released either way, and after the error is
  // logged.
  finished.Close();
}

}  // namespace vmq::metrics
