/*
 * Turns a wait status into a shell-style exit code: exit 5 gives 5, death by SIGKILL (9) gives
 * 137.
 */
#include "envshim/exit_code.h"

#include <sys/wait.h>

namespace vmq::envshim {

util::Result<int> exitCodeFromError(const util::Result<int>& waitStatus) {
  if (!waitStatus) return waitStatus;
  const int status = *waitStatus;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return util::Fail("unexpected wait status %d", status);
}

}  // namespace vmq::envshim
