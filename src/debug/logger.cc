#include "debug/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace debug {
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
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = stamp;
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

}  // namespace debug
