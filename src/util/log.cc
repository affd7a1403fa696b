#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "util/fd.h"
#include "util/thread_annotations.h"

namespace vmq::util {
namespace {

struct LogState {
  Mutex mu;
  std::string prefix VMQ_GUARDED_BY(mu);
  int fd VMQ_GUARDED_BY(mu) = STDERR_FILENO;
};

LogState& State() {
  static LogState* state = new LogState;  // never destroyed: logging works until the very end
  return *state;
}

}  // namespace

void SetLogPrefix(std::string prefix) {
  MutexLock lock(State().mu);
  State().prefix = std::move(prefix);
}

void SetLogFd(int fd) {
  MutexLock lock(State().mu);
  State().fd = fd;
}

std::string LogTimestamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return stamp;
}

// Called under State().mu. The stamp is formatted once per second: runs of lines (a tree
// repair writes one per entry) then cost no time conversion each.
static std::string FormatWithPrefix(const std::string& prefix, std::string_view message) VMQ_REQUIRES(State().mu) {
  static std::time_t stampTime = -1;
  static auto* stamp = new std::string;  // never destroyed: logging works until the very end
  const std::time_t now = std::time(nullptr);
  if (now != stampTime) {
    *stamp = LogTimestamp(now);
    stampTime = now;
  }
  std::string line;
  line.reserve(prefix.size() + 20 + message.size() + 1);
  line += prefix;
  line += *stamp;
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

std::string FormatLogLine(std::string_view message) {
  MutexLock lock(State().mu);
  return FormatWithPrefix(State().prefix, message);
}

void LogLine(std::string_view message) {
  MutexLock lock(State().mu);
  // A log that can no longer be written costs only its lines.
  (void)WriteFull(State().fd, FormatWithPrefix(State().prefix, message));
}

void FatalLine(std::string_view message) {
  LogLine(message);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace vmq::util
