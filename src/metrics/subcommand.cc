#include "metrics/subcommand.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/log.h"

namespace vmq::metrics {

Finished Finished::ForChild(pid_t pid) {
  return Finished(pid, util::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
}

bool Finished::Wait(long long ms) const {
  if (fd_.Valid()) {
    pollfd p{fd_.Get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(ms, 3600000LL)));
    return ready > 0;  // a signal that ends the wait early (EINTR) only makes the caller look again
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    siginfo_t info{};
    // WNOWAIT leaves the child to waitSubcommand, which collects it.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    ::usleep(50000);
  }
}

bool Finished::IsClosed() const { return Wait(0); }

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
    const char* text = ::sigdescr_np(sig);
    std::string name = text ? text : util::Sprintf("signal %d", sig);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    if (WCOREDUMP(status)) name += " (core dumped)";
    return util::Fail("signal: %s", name);
  }
  return util::Fail("unexpected wait status %d", status);
}

void waitSubcommand(pid_t pid) {
  auto status = util::WaitProcess(pid);
  util::Status result = status ? WaitStatusError(*status) : util::Status(util::Fail(status.error()));
  if (!result) util::Logf("Error running subcommand: %s", result.error());
}

}  // namespace vmq::metrics
