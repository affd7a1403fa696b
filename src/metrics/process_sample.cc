/*
 * One sample comes from a single read of a process's stat text, followed by a reading of the
 * boot-time clock. The text is split by field number, and tick counts are converted to seconds to
 * give an average processor share. Failures travel in the sample itself, next to whatever values
 * were already obtained.
 */
#include "metrics/process_sample.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace vmq::metrics {
namespace {

// Field returns field number n (1-based, as in proc(5)) of a stat line, counting from the
// state field (3) after the parenthesised command name, which may itself hold blanks.
std::optional<std::string_view> Field(std::string_view stat, int n) {
  // The last parenthesis is the right one, because a command name may contain ")" too: "42 (a) b
  // (c)) S" continues at " S".
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  for (int field = 3;; ++field) {
    const size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const size_t end = rest.find_first_of(" \n");
    const std::string_view value = rest.substr(0, end);
    // On a line that ends early with a newline this can be empty text, which Number rejects.
    if (field == n) return value;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
}

std::optional<uint64_t> Number(std::string_view stat, int n) {
  const auto text = Field(stat, n);
  if (!text) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole field must be digits that fit 64 bits; "x", "12x" and "-1" give no value.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The first three are in clock ticks, the last in bytes.
constexpr int kUtime = 14, kStime = 15, kStarttime = 22, kVsize = 23;

}  // namespace

ProcessSample ParseProcStat(std::string_view stat, long ticksPerSecond, double uptimeSeconds) {
  ProcessSample s;
  const auto utime = Number(stat, kUtime), stime = Number(stat, kStime), start = Number(stat, kStarttime);
  // A tick rate of zero or less, such as sysconf's -1 on failure, would spoil the divisions below.
  if (!utime || !stime || !start || ticksPerSecond <= 0) {
    s.err = util::Errorf("malformed process statistics");
    return s;
  }
  const double tick = static_cast<double>(ticksPerSecond);
  const double elapsed = uptimeSeconds - static_cast<double>(*start) / tick;
  // With 100 ticks a second, utime 300 and stime 100 make 4 s; a start at 2000 and an uptime of 25
  // s leave 5 s, so the share is 80. Several threads can push it above 100. With no time elapsed
  // it stays 0 without an error.
  if (elapsed > 0) s.cpu = 100 * (static_cast<double>(*utime + *stime) / tick) / elapsed;
  const auto vsize = Number(stat, kVsize);
  // The size is checked after the share is stored, so a bad size still leaves cpu filled in. The
  // limit keeps the cast to a signed mem from overflowing.
  if (!vsize || *vsize > static_cast<uint64_t>(INT64_MAX)) {
    s.err = util::Errorf("malformed process statistics");
    return s;
  }
  s.mem = static_cast<int64_t>(*vsize);
  return s;
}

ProcessSample getMetrics(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {.err = util::SysError("open " + path, errno)};
  char buf[4096];
  size_t size = 0;
  // A read may return part of the text or be interrupted, so reading goes on until end of file or
  // a full buffer.
  while (size < sizeof buf) {
    const ssize_t n = ::read(fd, buf + size, sizeof buf - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return {.err = util::SysError("read " + path, err)};
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  // The boot-time clock is the one the kernel counts process start times on.
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const double uptime = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  ProcessSample s = ParseProcStat(std::string_view(buf, size), ::sysconf(_SC_CLK_TCK), uptime);
  if (s.err) s.err = util::Errorf("%s: %s", path, s.err->Message());
  return s;
}

}  // namespace vmq::metrics
