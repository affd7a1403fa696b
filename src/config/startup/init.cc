#include "config/startup/init.h"

#include <unistd.h>

#include <mutex>

#include "debug/logger.h"
#include "project/project.h"

namespace vmq::config {
namespace {

// Every other table of the carried units is a constant or is built, thread-safe, by its first
// reader, so nothing else has to run here, and nothing here has to name a table to link it in.
void settleOnce() {
  static std::once_flag once;
  std::call_once(once, [] { debug::SetDebugLogFd(STDOUT_FILENO); });
}

}  // namespace

void InitLibraries() {
  project::Init();
  settleOnce();
}

util::Status TryInitLibraries() {
  util::Status root = project::TryInit();
  settleOnce();
  return root;
}

}  // namespace vmq::config
