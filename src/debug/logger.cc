#include "debug/logger.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "util/log.h"

namespace vmq::debug {
namespace {

std::mutex& OutputMutex() {
  static auto* mu = new std::mutex;  // never destroyed: logging works until the very end
  return *mu;
}
int output_fd = STDOUT_FILENO;

}  // namespace

void SetDebugLogFd(int fd) {
  std::lock_guard lock(OutputMutex());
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

  std::lock_guard lock(OutputMutex());
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(output_fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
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
