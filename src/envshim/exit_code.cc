#include "envshim/exit_code.h"

#include <sys/wait.h>

namespace vmq::envshim {

std::pair<int, std::optional<util::Error>> exitCodeFromError(const util::Result<int>& waitStatus) {
  if (!waitStatus) return {0, waitStatus.error()};
  const int status = *waitStatus;
  if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), std::nullopt};
  return {0, util::Errorf("unexpected wait status %d", status)};
}

}  // namespace vmq::envshim
