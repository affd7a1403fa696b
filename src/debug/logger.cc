#include "debug/logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "util/fd.h"
#include "util/log.h"
#include "util/thread_annotations.h"

namespace vmq::debug {
namespace {

util::Mutex& OutputMutex() {
  static auto* mu = new util::Mutex;  // never destroyed: logging works until the very end
  return *mu;
}
int output_fd VMQ_GUARDED_BY(OutputMutex()) = STDOUT_FILENO;

}  // namespace

void SetDebugLogFd(int fd) {
  util::MutexLock lock(OutputMutex());
  output_fd = fd;
}

void WriteDebugLine(const std::source_location& location, std::string_view text) {
  std::string line = util::LogTimestamp(std::time(nullptr));
  line += location.file_name();
  line += ':';
  line += std::to_string(location.line());
  line += ": ";
  line += text;
  if (line.back() != '\n') line += '\n';

  util::MutexLock lock(OutputMutex());
  // A debug log that can no longer be written costs only its lines.
  (void)util::WriteFull(output_fd, line);
}

std::string Logger::Trunc(std::string_view s, std::size_t n) {
  if (n >= s.size()) return std::string(s);
  std::string out(s.substr(0, n));
  out += "...";
  return out;
}

Logger NewLogger(ProductRegion region) {
  std::string preamble = "(";
  preamble += RegionName(region);
  preamble += ") ";
  return Logger(region, std::move(preamble));
}

}  // namespace vmq::debug
